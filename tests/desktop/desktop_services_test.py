'''The desktop's services on a private D-Bus (python3-dbusmock): logind holds off sleep while
tessaly-cli works, a small UDisks2 ejects a real FAT32 volume on a loop device, and the window's
tests (app_desktop_tests) run against the same services.

Run by CTest with TESSALY_CLI and TESSALY_WINDOW_TESTS set to the built programs.'''

import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

import dbus
import dbusmock

from fat32_on_loop import Fat32OnLoop, find, missing_or_fail

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE_UDISKS = os.path.join(HERE, 'fake_udisks2.py')
CLI = os.environ.get('TESSALY_CLI', '')
WINDOW_TESTS = os.environ.get('TESSALY_WINDOW_TESTS', '')
UDISKS = '/org/freedesktop/UDisks2/'


class ServicesTest(dbusmock.DBusTestCase):
    @classmethod
    def setUpClass(cls):
        cls.start_system_bus()
        cls.start_session_bus()
        cls.system_con = cls.get_dbus(system_bus=True)

    def setUp(self):
        if not CLI or not os.path.exists(CLI):
            self.fail('TESSALY_CLI does not name the built tessaly-cli')
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.servers = []

    def tearDown(self):
        for server in self.servers:
            server.terminate()
            server.wait()

    def spawn(self, template, parameters=None, system_bus=True):
        server, obj = self.spawn_server_template(template, parameters or {},
                                                 stdout=subprocess.DEVNULL,
                                                 system_bus=system_bus)
        self.servers.append(server)
        return obj

    def logind(self):
        obj = self.spawn('logind')
        return dbus.Interface(obj, 'org.freedesktop.login1.Manager')

    def volume(self):
        volume = Fat32OnLoop(self.tmp.name)
        why = volume.why_not()
        if why:
            missing_or_fail(self, why)
        self.addCleanup(volume.close)
        volume.mount()
        return volume

    def udisks(self, volume, busy=False):
        '''The fake UDisks2 with the volume's loop device and a fixed disk beside it.'''
        log = os.path.join(self.tmp.name, 'udisks.log')
        self.spawn(FAKE_UDISKS, {
            'log': log,
            'devices': json.dumps([
                {'name': 'sda1', 'number': os.makedev(8, 1), 'drive': 'Fixed_Disk'},
                {'name': volume.block_name(), 'number': volume.device_number(),
                 'drive': 'Fake_Stick', 'busy': busy},
            ])})
        return log

    def expected_eject(self, volume):
        return [UDISKS + 'block_devices/' + volume.block_name() + ' Unmount',
                UDISKS + 'drives/Fake_Stick PowerOff']

    @staticmethod
    def log_lines(log):
        if not os.path.exists(log):
            return []
        with open(log) as f:
            return f.read().splitlines()

    def cli(self, *args, **kwargs):
        return subprocess.run([CLI, *args], capture_output=True, text=True, timeout=300,
                              **kwargs)


class SleepTest(ServicesTest):
    def test_put_holds_sleep_off_while_it_works(self):
        manager = self.logind()
        strace = find('strace')
        if not strace:
            missing_or_fail(self, 'strace is not installed')
        device = os.path.join(self.tmp.name, 'device')
        os.mkdir(device)
        source = os.path.join(self.tmp.name, 'a.iso')
        with open(source, 'wb') as f:
            f.write(os.urandom(1 << 20))
        # Every write waits a while, so the work lasts long enough to be watched.
        # LeakSanitizer cannot run under a tracer.
        env = dict(os.environ,
                   ASAN_OPTIONS=os.environ.get('ASAN_OPTIONS', '') + ':detect_leaks=0')
        put = subprocess.Popen([strace, '-f', '-qq', '-o', '/dev/null', '-e', 'trace=write',
                                '-e', 'inject=write:delay_enter=200000', CLI, 'put', device,
                                source], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               env=env)
        seen = []
        while put.poll() is None and not seen:
            seen = [tuple(str(x) for x in i[:4]) for i in manager.ListInhibitors()]
            time.sleep(0.02)
        out, err = put.communicate(timeout=300)
        self.assertEqual(put.returncode, 0, err)
        self.assertIn('stored a.iso', out)
        self.assertEqual(len(seen), 1, 'no inhibitor was seen while put ran')
        what, who, why, mode = seen[0]
        self.assertEqual((what, who, mode), ('sleep:idle', 'Tessaly', 'block'))
        self.assertIn('Transferring', why)
        self.assertEqual(list(manager.ListInhibitors()), [])

    def test_without_logind_the_work_goes_on(self):
        device = os.path.join(self.tmp.name, 'device')
        os.mkdir(device)
        source = os.path.join(self.tmp.name, 'a.iso')
        with open(source, 'wb') as f:
            f.write(b'an image')
        run = self.cli('put', device, source)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn('stored a.iso', run.stdout)
        self.assertEqual(run.stderr, '')
        self.assertTrue(os.path.exists(os.path.join(device, '_iso', 'a.iso')))


class EjectTest(ServicesTest):
    def test_eject_unmounts_then_powers_off_the_right_objects(self):
        volume = self.volume()
        log = self.udisks(volume)
        run = self.cli('eject', volume.mount_point)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn('can be unplugged', run.stdout)
        self.assertEqual(self.log_lines(log), self.expected_eject(volume))

    def test_put_eject_ejects_after_a_complete_transfer_only(self):
        volume = self.volume()
        log = self.udisks(volume)
        source = os.path.join(self.tmp.name, 'a.iso')
        with open(source, 'wb') as f:
            f.write(b'an image')
        missing = os.path.join(self.tmp.name, 'missing.iso')
        refused = self.cli('put', volume.mount_point, missing, '--eject')
        self.assertEqual(refused.returncode, 1)
        self.assertEqual(self.log_lines(log), [])

        run = self.cli('put', volume.mount_point, source, '--eject')
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn('stored a.iso', run.stdout)
        self.assertIn('can be unplugged', run.stdout)
        self.assertEqual(self.log_lines(log), self.expected_eject(volume))
        with open(os.path.join(volume.mount_point, '_iso', 'a.iso'), 'rb') as f:
            self.assertEqual(f.read(), b'an image')

    def test_a_busy_device_names_the_program_that_holds_it(self):
        volume = self.volume()
        log = self.udisks(volume, busy=True)
        holder = subprocess.Popen(['sleep', '60'], cwd=volume.mount_point)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        run = self.cli('eject', volume.mount_point)
        self.assertEqual(run.returncode, 1)
        self.assertIn('in use', run.stderr)
        self.assertIn(f'sleep (process {holder.pid})', run.stderr)
        self.assertEqual(self.log_lines(log), self.expected_eject(volume)[:1])

    def test_without_udisks_it_says_how_to_unmount_by_hand(self):
        volume = self.volume()
        run = self.cli('eject', volume.mount_point)
        self.assertEqual(run.returncode, 1)
        self.assertIn('UDisks2', run.stderr)
        self.assertIn('umount', run.stderr)
        self.assertTrue(os.path.ismount(volume.mount_point))

    def test_a_folder_that_is_no_mount_point_is_refused(self):
        folder = os.path.join(self.tmp.name, 'folder')
        os.mkdir(folder)
        run = self.cli('eject', folder)
        self.assertEqual(run.returncode, 2)
        self.assertIn('not the mount point', run.stderr)


class WindowTest(ServicesTest):
    '''app_desktop_tests against the same services; they check what they see themselves.'''

    def run_window_tests(self, name, extra_env):
        if not WINDOW_TESTS or not os.path.exists(WINDOW_TESTS):
            self.skipTest('the window is not built')
        env = dict(os.environ, QT_QPA_PLATFORM='offscreen', **extra_env)
        run = subprocess.run([WINDOW_TESTS, '--gtest_filter=DesktopWindowTest.' + name],
                             capture_output=True, text=True, env=env, timeout=600)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertNotIn('SKIPPED', run.stdout)

    def test_sleep_is_held_off_while_the_window_reads_or_writes_images(self):
        self.logind()
        self.run_window_tests('SleepIsHeldOffExactlyWhileATransferRuns', {})
        self.run_window_tests('SleepIsHeldOffExactlyWhileACopyBackOrAChecksumRuns', {})

    def test_the_window_ejects(self):
        volume = self.volume()
        log = self.udisks(volume)
        env = {'TESSALY_TEST_EJECT_ROOT': volume.mount_point, 'TESSALY_TEST_UDISKS_LOG': log,
               'TESSALY_TEST_UDISKS_BLOCK': UDISKS + 'block_devices/' + volume.block_name(),
               'TESSALY_TEST_UDISKS_DRIVE': UDISKS + 'drives/Fake_Stick'}
        self.run_window_tests('TheEjectControlEjectsTheChosenDevice', env)
        self.run_window_tests('TheEjectChoiceOfOkDoneEjectsTheDevice', env)

    def test_long_work_ending_unseen_brings_a_notice(self):
        obj = self.spawn('notification_daemon', system_bus=False)
        self.run_window_tests('LongWorkEndingUnseenSendsANotice', {})
        calls = dbus.Interface(obj, dbusmock.MOCK_IFACE).GetCalls()
        notices = [(str(c[2][3]), str(c[2][4])) for c in calls if c[1] == 'Notify']
        self.assertEqual(notices, [('Tessaly', 'The transfer to the device is done.')])


if __name__ == '__main__':
    unittest.main(testRunner=unittest.TextTestRunner(stream=sys.stdout, verbosity=2))
