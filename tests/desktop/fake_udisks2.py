'''A small UDisks2 for tests: one drive per block device, each block device carrying a file
system. Every Unmount, PowerOff and Eject is appended to a log file as "object method", so a test
can tell which objects were asked and in what order.

Parameters:
  log: the log file's path
  devices: in JSON, a list of {"name": "loop3", "number": st_rdev, "drive": "Fake_Stick", "busy": bool,
           "can_power_off": bool}
'''

import json

import dbus

from dbusmock import mockobject

BUS_NAME = 'org.freedesktop.UDisks2'
MAIN_OBJ = '/org/freedesktop/UDisks2'
MAIN_IFACE = 'org.freedesktop.UDisks2.Manager'
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

BLOCK = 'org.freedesktop.UDisks2.Block'
FILESYSTEM = 'org.freedesktop.UDisks2.Filesystem'
DRIVE = 'org.freedesktop.UDisks2.Drive'


def logged(log, method, failure=None):
    '''The code of a method that logs its call and then fails with the failure, if any.'''
    code = f'open({log!r}, "a").write(self.path + " {method}\\n")\n'
    if failure:
        code += ('raise dbus.exceptions.DBusException('
                 f'{failure[1]!r}, name={failure[0]!r})\n')
    return code


def load(mock, parameters):
    log = parameters['log']
    mock.AddObject('/org/freedesktop/UDisks2/Manager', MAIN_IFACE,
                   {'Version': '2.9.4'}, [])
    for device in json.loads(parameters.get('devices', '[]')):
        drive = '/org/freedesktop/UDisks2/drives/' + device['drive']
        block = '/org/freedesktop/UDisks2/block_devices/' + device['name']
        mock.AddObject(drive, DRIVE,
                       {'CanPowerOff': dbus.Boolean(device.get('can_power_off', True)),
                        'Ejectable': dbus.Boolean(False),
                        'Removable': dbus.Boolean(True)},
                       [('PowerOff', 'a{sv}', '', logged(log, 'PowerOff')),
                        ('Eject', 'a{sv}', '', logged(log, 'Eject'))])
        device_file = ('/dev/' + device['name']).encode() + b'\0'
        mock.AddObject(block, BLOCK,
                       {'DeviceNumber': dbus.UInt64(device['number']),
                        'Device': dbus.ByteArray(device_file),
                        'Drive': dbus.ObjectPath(drive)},
                       [])
        fs = mockobject.objects[block]
        failure = None
        if device.get('busy'):
            failure = ('org.freedesktop.UDisks2.Error.DeviceBusy',
                       f'Error unmounting /dev/{device["name"]}: target is busy')
        fs.AddProperty(FILESYSTEM, 'MountPoints', dbus.Array([], signature='ay'))
        fs.AddMethod(FILESYSTEM, 'Unmount', 'a{sv}', '', logged(log, 'Unmount', failure))
