#!/bin/sh
# PID 1 of the end-to-end tests' virtual machine (virtual_machine.py): the
# kernel's file systems and the host's control folder, then the agent that
# the host put there. Should any step fail, PID 1 ends, the kernel panics
# (panic=-1 on its command line) and QEMU, told -no-reboot, ends: the host
# boots it again.
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev 2>/dev/null # the initramfs may have moved its own here
mount -t tmpfs -o mode=755 tmpfs /run
modprobe -a 9pnet_virtio 9p
mkdir -p /run/control
mount -t 9p -o trans=virtio,version=9p2000.L control /run/control
exec /usr/bin/python3 /run/control/guest_agent.py
