'''Fixtures of the desktop tests: a FAT32 volume mounted as a block device's file system, and the
rule for a fixture that this machine lacks.'''

import os
import shutil
import subprocess
import time

REQUIRED = os.environ.get('CI') == 'true'


def find(program):
    return shutil.which(program) or shutil.which(program, path='/usr/sbin:/sbin')


def missing_or_fail(test, why):
    '''A fixture that is missing here: fails under CI=true, skips elsewhere.'''
    if REQUIRED:
        test.fail('required under CI=true: ' + why)
    test.skipTest(why)


class Fat32OnLoop:
    '''A FAT32 file system in a sparse image on a loop device, mounted with fusefat as a block
    device's file system (fuseblk), so that the mount carries the loop device's number as a kernel
    mount would.'''

    def __init__(self, folder):
        self.folder = folder
        self.loop = None
        self.fusefat = None
        self.mount_point = os.path.join(folder, 'DEVICE')

    def why_not(self):
        if os.geteuid() != 0:
            return 'a loop device and fusefat need root'
        for tool in ('mkfs.vfat', 'losetup', 'fusefat'):
            if not find(tool):
                return tool + ' is not installed'
        if not os.path.exists('/dev/fuse'):
            return 'no /dev/fuse'
        return None

    def mount(self):
        image = os.path.join(self.folder, 'device.img')
        with open(image, 'wb') as f:
            f.truncate(64 << 20)
        subprocess.run([find('mkfs.vfat'), '-F', '32', '-s', '1', '-n', 'DEVICE', image],
                       check=True, capture_output=True)
        self.loop = subprocess.run([find('losetup'), '-f', '--show', image], check=True,
                                   capture_output=True, text=True).stdout.strip()
        os.mkdir(self.mount_point)
        self.fusefat = subprocess.Popen([find('fusefat'), '-f', '-o',
                                         'rw+,blkdev,fsname=' + self.loop, self.loop,
                                         self.mount_point], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if os.path.ismount(self.mount_point):
                return
            time.sleep(0.05)
        raise RuntimeError('fusefat did not mount ' + self.loop)

    def block_name(self):
        return os.path.basename(self.loop)

    def device_number(self):
        return os.stat(self.loop).st_rdev

    def close(self):
        if self.fusefat is not None:
            fusermount = find('fusermount') or find('fusermount3')
            for _ in range(50):
                if subprocess.run([fusermount, '-u', self.mount_point],
                                  capture_output=True).returncode == 0:
                    break
                time.sleep(0.1)
            self.fusefat.wait(timeout=20)
        if self.loop:
            subprocess.run([find('losetup'), '-d', self.loop], capture_output=True)
