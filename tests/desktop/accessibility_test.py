'''The window as a screen reader finds it: the real program on an X display (Xvfb) with the
accessibility bus of at-spi2-core, read through AT-SPI (python3-pyatspi). A device is a FAT32
volume on a loop device, chosen in the drive list with a click as a person would.

Run by CTest with TESSALY_WINDOW and TESSALY_CLI set to the built programs. Without a display it
starts itself again under xvfb-run and dbus-run-session.'''

import hashlib
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from fat32_on_loop import Fat32OnLoop, missing_or_fail, REQUIRED

WINDOW = os.environ.get('TESSALY_WINDOW', '')
CLI = os.environ.get('TESSALY_CLI', '')
INNER = 'TESSALY_ACCESSIBILITY_INNER'
MiB = 1 << 20
KEY_DOWN = 0xff54  # X keysyms
KEY_RETURN = 0xff0d


def start_under_display():
    '''Runs this file again on its own X display and session bus; returns its exit code.'''
    for tool in ('xvfb-run', 'dbus-run-session'):
        if not shutil.which(tool):
            return None
    env = dict(os.environ, **{INNER: '1'})
    command = ['xvfb-run', '-a', '-s', '-screen 0 1280x1024x24', 'dbus-run-session', '--',
               sys.executable, os.path.abspath(__file__)] + sys.argv[1:]
    return subprocess.run(command, env=env).returncode


def wait_for(what, probe, timeout=30):
    deadline = time.monotonic() + timeout
    while True:
        found = probe()
        if found:
            return found
        if time.monotonic() > deadline:
            raise AssertionError('not seen within %d s: %s' % (timeout, what))
        time.sleep(0.1)


class WindowThroughAtSpi(unittest.TestCase):
    def setUp(self):
        if not WINDOW or not os.path.exists(WINDOW) or not CLI or not os.path.exists(CLI):
            self.fail('TESSALY_WINDOW and TESSALY_CLI must name the built programs')
        if importlib.util.find_spec('pyatspi') is None:  # Debian's python3-pyatspi
            missing_or_fail(self, 'python3-pyatspi is not installed')
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.volume = Fat32OnLoop(self.tmp.name)
        why = self.volume.why_not()
        if why:
            missing_or_fail(self, why)
        self.addCleanup(self.volume.close)
        self.volume.mount()

    def fill_device(self):
        '''One whole image, and a chain whose first file is short: the tree marks it.'''
        store = os.path.join(self.volume.mount_point, '_iso')
        os.mkdir(store)
        self.alpha = os.urandom(3 * MiB)
        with open(os.path.join(store, 'alpha.iso'), 'wb') as f:
            f.write(self.alpha)
        with open(os.path.join(store, 'broken.iso'), 'wb') as f:
            f.write(os.urandom(MiB))
        with open(os.path.join(store, 'broken.is1'), 'wb') as f:
            f.write(os.urandom(MiB))
        os.sync()

    def start_window(self):
        runtime = os.path.join(self.tmp.name, 'runtime')
        os.mkdir(runtime, 0o700)
        env = dict(os.environ, QT_QPA_PLATFORM='xcb', QT_LINUX_ACCESSIBILITY_ALWAYS_ON='1',
                   XDG_RUNTIME_DIR=runtime, HOME=self.tmp.name)
        window = subprocess.Popen([WINDOW], env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)

        def stop():
            window.terminate()
            try:
                window.wait(timeout=10)
            except subprocess.TimeoutExpired:
                window.kill()
                window.wait()
        self.addCleanup(stop)
        return window

    def test_a_screen_reader_reads_every_value_the_window_shows(self):
        import pyatspi
        self.fill_device()
        # The accessibility bus and its registry first: an application that starts before them
        # may never be registered.
        pyatspi.Registry.getDesktop(0).childCount
        window = self.start_window()

        def application():
            desktop = pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                try:
                    app = desktop.getChildAtIndex(i)
                    if app is not None and app.get_process_id() == window.pid:
                        return app
                except Exception:  # an application that left the bus meanwhile
                    continue
            return None
        app = wait_for('the window on the accessibility bus', application, timeout=60)

        def named(role, name):
            return pyatspi.findDescendant(
                app, lambda n: n.getRoleName() == role and n.name == name)

        def click(node, button):
            x, y, width, height = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            pyatspi.Registry.generateMouseEvent(x + width // 2, y + height // 2, button)

        def value_of(role, name):
            node = named(role, name)
            return node.description if node is not None else None

        # Before a device is chosen: the status panels and the version read their text.
        version = subprocess.run([CLI, '--version'], capture_output=True, text=True,
                                 check=True).stdout.split()[-1]
        self.assertEqual(wait_for('the version', lambda: value_of('label', 'Version')),
                         'Ver ' + version)
        self.assertEqual(value_of('label', 'Device'), 'No device drive chosen')
        self.assertEqual(value_of('label', 'Notice'), "ISO images for the device's _iso folder")
        # The gauges are progress bars with a value.
        for name in ('Total progress', 'Image progress'):
            gauge = named('progress bar', name)
            self.assertIsNotNone(gauge, name + ' is not a progress bar')
            value = gauge.queryValue()
            self.assertEqual((value.minimumValue, value.currentValue), (0.0, 0.0), name)
            self.assertGreater(value.maximumValue, 0.0, name)
            self.assertEqual(gauge.description, '0%', name)

        # The device is chosen in the drive list with a click on its entry.
        drives = named('combo box', 'Device drive')
        self.assertIsNotNone(drives)
        drives.queryAction().doAction(0)  # opens the list
        entry = wait_for('the device in the open drive list', lambda: pyatspi.findDescendant(
            drives, lambda n: n.getRoleName() == 'list item' and
            n.name.rstrip('/') == self.volume.mount_point and n.getState().contains(pyatspi.STATE_SHOWING)))
        click(entry, 'b1c')

        # The device panel reads the device's figures, and each image of the tree is read with
        # what is wrong with it.
        device = wait_for('the device figures', lambda: (
            value_of('label', 'Device') or '').startswith('2 images') and
            value_of('label', 'Device'))
        self.assertIn('free', device)
        tree = named('tree', 'Library')
        # Qt's bridge gives the rows of a tree the role of table cells, as GTK's trees have.
        rows = wait_for('the tree rows', lambda: [
            n for n in pyatspi.findAllDescendants(tree, lambda n: n.getRoleName() == 'table cell')
        ] or None)
        described = {row.name: row.description for row in rows}
        self.assertIn('alpha.iso', described)
        self.assertEqual(described['alpha.iso'], '')
        self.assertIn('broken.iso', described)
        self.assertTrue(described['broken.iso'].startswith('incomplete: '), described)

        # A checksum from the tree's menu: the counter reads how many images are done, the gauges
        # are full, and the box reads the digest.
        alpha = next(row for row in rows if row.name == 'alpha.iso')
        click(alpha, 'b3c')
        # Qt keeps popups out of the application's children (a screen reader follows the focus
        # into them), so the menu's first entry is taken with the keys, again until the box that
        # reads the digest is there (keys sent before the menu showed went to the tree).
        digest = hashlib.sha256(self.alpha).hexdigest()

        def digest_field():
            return pyatspi.findDescendant(
                app, lambda n: n.name == 'SHA-256' and n.getRoleName() in ('text', 'entry'))
        for _ in range(6):
            for key in (KEY_DOWN, KEY_RETURN):
                pyatspi.Registry.generateKeyboardEvent(key, None, pyatspi.KEY_SYM)
            try:
                field = wait_for('the digest', digest_field, timeout=5)
                break
            except AssertionError:
                pass
        else:
            self.fail('the checksum of alpha.iso never showed')
        self.assertEqual(field.queryText().getText(0, -1), digest)
        self.assertEqual(value_of('label', 'Image count'), '1/1')
        for name in ('Total progress', 'Image progress'):
            value = named('progress bar', name).queryValue()
            self.assertEqual(value.currentValue, value.maximumValue, name)


if __name__ == '__main__':
    if not os.environ.get('DISPLAY') and not os.environ.get(INNER):
        code = start_under_display()
        if code is not None:
            sys.exit(code)
        if REQUIRED:
            sys.exit('required under CI=true: xvfb-run and dbus-run-session')
        print('skipped: xvfb-run or dbus-run-session is not installed')
        sys.exit(0)
    unittest.main()
