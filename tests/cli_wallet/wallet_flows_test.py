#!/usr/bin/env python3
"""Types into the start menu and the wallet flows through a pseudo-terminal, as a user would."""
import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time
import unittest

# The functional tests' framework, for its terminal helpers; no cache files are written beside
# it in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "functional"))
import framework

PROBE = sys.argv.pop(1) if len(sys.argv) > 2 else None
WALLETKEYS = sys.argv.pop(1) if len(sys.argv) > 1 and PROBE else None
DEADLINE = 30.0
RED = "\x1b[1;31m"

# A seed made by the codec and the key it encodes.
SEED = " ".join(["abducts"] * 25)
SEED_KEY = "0100000001000000010000000100000001000000010000000100000001000000"
# 64 hexadecimal digits whose value is not below the group order.
NOT_REDUCED = "ff" * 32


def wallet_keys(spend_hex=None):
    out = subprocess.run([WALLETKEYS] + ([spend_hex] if spend_hex else []), capture_output=True, text=True,
                         timeout=DEADLINE, check=True).stdout
    return dict(line.split(": ", 1) for line in out.strip().splitlines())


class Terminal:
    """The probe run on a pseudo-terminal of its own, in the test's folder."""

    def __init__(self, folder, *args):
        self.master, slave = pty.openpty()
        self.initial_mode = termios.tcgetattr(self.master)
        self.process = subprocess.Popen([PROBE, *args], stdin=slave, stdout=slave, stderr=slave, cwd=folder,
                                        start_new_session=True, preexec_fn=framework.take_terminal)
        os.close(slave)
        self.screen = b""
        self.mark = 0

    def type(self, text):
        os.write(self.master, text.encode())

    def read_until(self, expected):
        """Waits for the text after what earlier waits saw; returns the screen since then."""
        end = time.monotonic() + DEADLINE
        while expected.encode() not in self.screen[self.mark:]:
            left = end - time.monotonic()
            if left <= 0:
                raise AssertionError("did not see %r; screen: %r" % (expected, self.screen[self.mark:]))
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.master, 4096)
                except OSError:
                    chunk = b""
                if not chunk:
                    raise AssertionError("ended before %r; screen: %r" % (expected, self.screen[self.mark:]))
                self.screen += chunk
        start = self.mark
        self.mark = self.screen.index(expected.encode(), self.mark) + len(expected.encode())
        return self.screen[start:self.mark].decode(errors="replace")

    def answer(self, prompt, text):
        seen = self.read_until(prompt)
        self.type(text + "\r")
        return seen

    def finish(self):
        ended = True
        try:
            self.process.wait(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            ended = False
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
        try:
            while True:
                ready, _, _ = select.select([self.master], [], [], 0.2)
                if not ready:
                    break
                chunk = os.read(self.master, 4096)
                if not chunk:
                    break
                self.screen += chunk
        except OSError:
            pass
        os.close(self.master)
        if not ended:
            raise AssertionError("did not end; screen: %r" % self.screen[self.mark:])
        return self.screen[self.mark:].decode(errors="replace")


class FlowTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="wallet-flows-")

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.folder, name)

    def wallets(self):
        return sorted(name for name in os.listdir(self.folder) if not name.endswith(".lock"))

    def start(self, *args):
        return Terminal(self.folder, *args)

    def opened(self, term):
        screen = term.finish()
        self.assertEqual(0, term.process.returncode, screen)
        line = screen.split("OPENED ", 1)[1].splitlines()[0]
        fields = dict(part.split("=", 1) for part in line.split(" "))
        return fields, screen

    def create(self, name, password="pw"):
        term = self.start()
        term.answer("or, press CTRL_C to exit: ", "g")
        term.answer("What would you like to call your new wallet?: ", name)
        term.answer("Give your new wallet a password: ", password)
        term.answer("Confirm your new password: ", password)
        fields, screen = self.opened(term)
        return fields, screen


class MenuAndCreate(FlowTest):
    def test_empty_line_shows_the_menu_again_and_go_creates(self):
        term = self.start()
        first = term.answer("or, press CTRL_C to exit: ", "")
        self.assertIn("Welcome, please choose an option below:", first)
        for line in ("\t[", "] - Generate a new wallet address", "] - Open a wallet already on your system",
                     "] - Regenerate your wallet using a seed phrase of words",
                     "] - Import your wallet using a View Key and Spend Key",
                     "] - Import a view only wallet (Unable to send transactions)"):
            self.assertIn(line, first)
        again = term.answer("or, press CTRL_C to exit: ", "go")
        self.assertIn("Unknown command: ", again)
        self.assertIn("Welcome, please choose an option below:", again)
        term.answer("What would you like to call your new wallet?: ", "a")
        term.answer("Give your new wallet a password: ", "pw")
        term.answer("Confirm your new password: ", "pw")
        fields, screen = self.opened(term)
        self.assertEqual("a.wallet", fields["file"])
        self.assertEqual("0", fields["viewOnly"])
        self.assertEqual("[pw]", fields["password"])
        for text in ("Welcome to your new wallet, here is your payment address:", fields["address"],
                     "Private spend key:", "Private view key:", "Mnemonic seed:",
                     "If you lose these your wallet cannot be recreated!"):
            self.assertIn(text, screen)
        self.assertEqual(["a.wallet"], self.wallets())

    def test_existing_and_blank_names_are_refused(self):
        self.create("a")
        term = self.start()
        term.answer("or, press CTRL_C to exit: ", "G")
        term.answer("What would you like to call your new wallet?: ", "a")
        refused = term.answer("What would you like to call your new wallet?: ", "")
        self.assertIn("A wallet with the filename a.wallet already exists!", refused)
        self.assertIn("Try another name.", refused)
        blank = term.answer("What would you like to call your new wallet?: ", "a.wallet")
        self.assertIn("Wallet name can't be blank! Try again.", blank)
        term.answer("Give your new wallet a password: ", "pw")
        term.answer("Confirm your new password: ", "pw")
        fields, _ = self.opened(term)
        # The suffix is always appended.
        self.assertEqual("a.wallet.wallet", fields["file"])

    def test_a_refused_creation_returns_to_the_menu(self):
        term = self.start()
        term.answer("or, press CTRL_C to exit: ", "g")
        term.answer("What would you like to call your new wallet?: ", "missing-folder/a")
        term.answer("Give your new wallet a password: ", "pw")
        term.answer("Confirm your new password: ", "pw")
        seen = term.read_until("or, press CTRL_C to exit: ")
        self.assertIn("Failed to create the wallet missing-folder/a.wallet: ", seen)
        self.assertIn("Returning to selection screen...", seen)
        # The engine was left free for the next choice.
        term.type("g\r")
        term.answer("What would you like to call your new wallet?: ", "b")
        term.answer("Give your new wallet a password: ", "pw")
        term.answer("Confirm your new password: ", "pw")
        fields, _ = self.opened(term)
        self.assertEqual("b.wallet", fields["file"])

    def test_terminal_mode_is_restored_after_ctrl_c_at_the_password(self):
        term = self.start()
        term.answer("or, press CTRL_C to exit: ", "g")
        term.answer("What would you like to call your new wallet?: ", "a")
        term.read_until("Give your new wallet a password: ")
        time.sleep(0.2)
        term.type("\x03")
        term.process.wait(timeout=DEADLINE)
        self.assertEqual(-signal.SIGINT, term.process.returncode)
        after = termios.tcgetattr(term.master)
        term.finish()
        self.assertEqual(term.initial_mode, after)
        self.assertEqual([], self.wallets())


class Open(FlowTest):
    def test_exact_name_wins_over_the_suffixed_one(self):
        first, _ = self.create("first")
        second, _ = self.create("second")
        os.rename(self.path("first.wallet"), self.path("a"))
        os.rename(self.path("second.wallet"), self.path("a.wallet"))
        term = self.start()
        term.answer("or, press CTRL_C to exit: ", "Open")
        term.answer("What is the name of the wallet you want to open?: ", "a")
        seen = term.answer("Enter password: ", "pw")
        fields, screen = self.opened(term)
        self.assertEqual("a", fields["file"])
        self.assertEqual(first["address"], fields["address"])
        self.assertIn("Your wallet " + first["address"] + " has been successfully opened!", screen)
        self.assertIn("Making initial contact with vastrelond.", screen)

        term = self.start()
        term.answer("or, press CTRL_C to exit: ", "o")
        term.answer("What is the name of the wallet you want to open?: ", "")
        term.read_until("Wallet name can't be blank! Try again.")
        term.answer("What is the name of the wallet you want to open?: ", "b")
        term.read_until("A wallet with the filename b.wallet doesn't exist!")
        term.read_until("Ensure you entered your wallet name correctly.")
        term.answer("What is the name of the wallet you want to open?: ", "a.wallet")
        term.answer("Enter password: ", "pw")
        fields, _ = self.opened(term)
        self.assertEqual(second["address"], fields["address"])

    def test_wrong_password_is_asked_again_without_the_name(self):
        created, _ = self.create("a", "right")
        for args in (["--wallet-file", "a.wallet", "--password", "wrong"], ["--wallet-file", "a"]):
            with self.subTest(args=args):
                term = self.start(*args)
                if "--password" not in args:
                    term.answer("Enter password: ", "wrong")
                seen = term.answer("Enter password: ", "right")
                self.assertIn("Incorrect password! Try again.", seen)
                fields, screen = self.opened(term)
                self.assertEqual(created["address"], fields["address"])
                self.assertEqual("[right]", fields["password"])
                self.assertNotIn("What is the name of the wallet", seen + screen)
                self.assertNotIn("Welcome, please choose", seen + screen)

    def test_missing_file_from_the_command_line_asks_for_the_name(self):
        self.create("a")
        term = self.start("--wallet-file", "nothing")
        seen = term.answer("What is the name of the wallet you want to open?: ", "a")
        self.assertIn("A wallet with the filename nothing.wallet doesn't exist!", seen)
        self.assertNotIn("Welcome, please choose", seen)
        term.answer("Enter password: ", "pw")
        fields, _ = self.opened(term)
        self.assertEqual("a.wallet", fields["file"])

    def test_a_wallet_open_in_another_process(self):
        self.create("a")
        holder = subprocess.Popen([PROBE, "hold", "a.wallet", "pw"], cwd=self.folder, stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual("held\n", holder.stdout.readline())
            term = self.start("--wallet-file", "a.wallet", "--password", "pw")
            seen = term.read_until("or, press CTRL_C to exit: ")
            for line in ("Could not open wallet! It is already open in another process.",
                         "Check with a task manager that you don't have pursecli open twice.",
                         "Also check you don't have another wallet program open, such as a GUI wallet or paygated.",
                         "Returning to selection screen...", "Welcome, please choose an option below:"):
                self.assertIn(line, seen)
        finally:
            holder.communicate("\n", timeout=DEADLINE)
        # Now free: the same run opens it, with the file and password of the command line again.
        term.type("o\r")
        fields, _ = self.opened(term)
        self.assertEqual("a.wallet", fields["file"])

    def test_a_file_of_another_version(self):
        with open(self.path("odd.wallet"), "wb") as odd:
            odd.write(bytes([99]) + b"\0" * 200)
        term = self.start("--wallet-file", "odd.wallet", "--password", "pw")
        seen = term.read_until("or, press CTRL_C to exit: ")
        for line in ("Could not open wallet file! It doesn't appear to be a valid wallet!",
                     "Ensure you are opening a wallet file, and the file has not gotten corrupted.",
                     "Try reimporting via keys, and always close pursecli with the exit command to prevent corruption.",
                     "Returning to selection screen..."):
            self.assertIn(line, seen)
        # Only the first menu is skipped.
        self.assertIn("Welcome, please choose an option below:", seen)
        term.type("\x04")
        term.finish()
        self.assertEqual(1, term.process.returncode)


class Keys(FlowTest):
    def test_spend_and_view_keys_with_their_refusals(self):
        keys = wallet_keys()
        term = self.start()
        term.answer("or, press CTRL_C to exit: ", "i")
        term.answer("Private Spend Key: ", keys["spend_secret_key"][:63])
        short = term.answer("Private Spend Key: ", "g" * 64)
        self.assertIn(RED + "Invalid private key, should be 64 characters! Try again.", short)
        not_hex = term.answer("Private Spend Key: ", NOT_REDUCED)
        self.assertIn(RED + "Invalid private key, failed to parse! Ensure you entered it correctly.", not_hex)
        not_reduced = term.answer("Private Spend Key: ", "  " + keys["spend_secret_key"] + " ")
        self.assertIn("Invalid private key, failed to parse! Ensure you entered it correctly.", not_reduced)
        self.assertNotIn(RED + "Invalid private key", not_reduced)
        term.answer("Private View Key: ", keys["view_secret_key"])
        term.answer("What would you like to call your new wallet?: ", "keys")
        term.answer("Give your new wallet a password: ", "pw")
        term.answer("Confirm your new password: ", "pw")
        fields, screen = self.opened(term)
        self.assertEqual(keys["address"], fields["address"])
        self.assertIn("Your wallet " + keys["address"] + " has been successfully imported!", screen)

    def restore_from_seed(self, name, phrase):
        term = self.start()
        term.answer("or, press CTRL_C to exit: ", "s")
        term.answer("Mnemonic Phrase (25 words): ", phrase)
        term.answer("What would you like to call your new wallet?: ", name)
        term.answer("Give your new wallet a password: ", "pw")
        term.answer("Confirm your new password: ", "pw")
        fields, _ = self.opened(term)
        return fields

    def test_a_seed_restores_its_address(self):
        created, screen = self.create("made")
        shown = screen.split("Mnemonic seed:", 1)[1].split("\n")[1].strip()
        shown = shown.replace("\x1b[1;32m", "").replace("\x1b[0;32m", "").replace("\x1b[0m", "")
        self.assertEqual(25, len(shown.split(" ")), shown)
        self.assertEqual(created["address"], self.restore_from_seed("again", "  " + shown + "  ")["address"])

        term = self.start()
        term.answer("or, press CTRL_C to exit: ", "s")
        term.answer("Mnemonic Phrase (25 words): ", "abducts abducts")
        term.answer("Mnemonic Phrase (25 words): ", SEED)
        term.answer("What would you like to call your new wallet?: ", "fixed")
        term.answer("Give your new wallet a password: ", "pw")
        term.answer("Confirm your new password: ", "pw")
        fields, _ = self.opened(term)
        self.assertEqual(wallet_keys(SEED_KEY)["address"], fields["address"])


class ViewOnly(FlowTest):
    def test_addresses_and_a_mismatched_view_key_are_refused(self):
        keys = wallet_keys()
        other = wallet_keys()
        address = keys["address"]
        self.assertEqual(97, len(address))
        start = address[:2]
        wrong_start = ("1" if start[0] != "1" else "2") + address[1:]
        broken = address[:-1] + ("1" if address[-1] != "1" else "2")

        term = self.start()
        term.answer("or, press CTRL_C to exit: ", "v")
        term.answer("Private View Key: ", other["view_secret_key"])
        term.answer("Public VSTR address: ", address[:96])
        short = term.answer("Public VSTR address: ", wrong_start)
        self.assertIn("Address is wrong length!", short)
        self.assertIn("It should be 97 characters long, but it is 96 characters long!", short)
        prefix = term.answer("Public VSTR address: ", broken)
        self.assertIn('Invalid address! It should start with "%s"!' % start, prefix)
        checksum = term.answer("Public VSTR address: ", address)
        self.assertIn("Failed to parse VSTR address! Ensure you have entered it correctly.", checksum)
        mismatch = term.answer("Private View Key: ", keys["view_secret_key"])
        self.assertIn("The private view key does not belong to this address!", mismatch)
        term.answer("Public VSTR address: ", address)
        term.answer("What would you like to call your new wallet?: ", "view")
        term.answer("Give your new wallet a password: ", "pw")
        term.answer("Confirm your new password: ", "pw")
        fields, screen = self.opened(term)
        self.assertEqual(address, fields["address"])
        self.assertEqual("1", fields["viewOnly"])
        self.assertIn("Your view wallet " + address + " has been successfully imported!", screen)
        self.assertIn("Please remember that when using a view wallet you can only view incoming transactions!",
                      screen)

        term = self.start("--wallet-file", "view", "--password", "pw")
        fields, screen = self.opened(term)
        self.assertEqual("1", fields["viewOnly"])
        self.assertIn("Your view only wallet " + address + " has been successfully opened!", screen)
        self.assertIn("so your balance can be correctly observed.", screen)


class EndedInput(FlowTest):
    """Input from a pipe that ends at each prompt: exit code 1 and no wallet file."""

    def test_each_prompt_ends_the_program(self):
        keys = wallet_keys()
        existing = self.create("x")
        before = self.wallets()
        spend, view, address = keys["spend_secret_key"], keys["view_secret_key"], keys["address"]
        cases = [
            "",                                   # menu
            "bad\n",                              # menu again
            "g\n",                                # new name
            "g\nnew\n",                           # new password
            "o\n",                                # existing name
            "o\nx\n",                             # password
            "o\nx\nwrong\n",                      # password again
            "i\n",                                # spend key
            "i\n%s\n" % spend,                    # view key
            "i\n%s\n%s\n" % (spend, view),        # name
            "i\n%s\n%s\nk\n" % (spend, view),     # password
            "s\n",                                # seed
            "s\nnot a seed\n",                    # seed again
            "s\n%s\n" % SEED,                     # name
            "v\n",                                # view key
            "v\n%s\n" % view,                     # address
            "v\n%s\n%s\n" % (view, address),      # name
            "v\n%s\n%s\nv\n" % (view, address),   # password
        ]
        for text in cases:
            with self.subTest(input=text):
                result = subprocess.run([PROBE], input=text.encode(), cwd=self.folder, capture_output=True,
                                        timeout=DEADLINE)
                self.assertEqual(1, result.returncode, result.stdout.decode(errors="replace")[-400:])
                self.assertNotIn(b"OPENED", result.stdout)
                self.assertEqual(before, self.wallets())

    def test_end_of_input_on_the_terminal(self):
        term = self.start()
        term.read_until("or, press CTRL_C to exit: ")
        term.type("\x04")
        term.finish()
        self.assertEqual(1, term.process.returncode)
        self.assertEqual([], self.wallets())


if __name__ == "__main__":
    if not PROBE or not WALLETKEYS:
        sys.exit("usage: wallet_flows_test.py PROBE WALLETKEYS")
    unittest.main(verbosity=2)
