"""The payment gate's methods again with the node inside its process ("--local", testnet, UPnP
off), which follows the harness node over loopback as its only peer."""

import framework
import paygated_methods_test


if __name__ == "__main__":
    framework.run("paygated_local", lambda harness: paygated_methods_test.scenario(harness, local=True),
                  bound=8 * framework.DEADLINE)
