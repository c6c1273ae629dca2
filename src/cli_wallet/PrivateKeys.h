#pragma once

namespace Quorvane {

class IWallet;

// The wallet's private keys in hex, in the colour of results: the view key alone for a
// view-only wallet; otherwise the spend and the view key, and the 25-word English seed of the
// spend key when the view key was derived from it (only then does the seed restore the wallet).
void showPrivateKeys(IWallet& wallet, bool viewOnly);

} // namespace Quorvane
