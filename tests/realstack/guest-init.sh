#!/bin/bash
# PID 1 of the guest. Runs /share/run.sh from the host's 9p share with its output on the
# serial console, leaves its exit code in /share/rc and powers off, which ends qemu.
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root TERM=dumb LANG=C.UTF-8
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
for d in /run /tmp /dev/shm; do mount -t tmpfs tmpfs $d; done
ln -sf /proc/self/fd /dev/fd 2>/dev/null
modprobe -a virtio_pci 9pnet_virtio 9p
mkdir -p /share
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 share /share
echo "GUEST-UP uptime=$(cut -d' ' -f1 /proc/uptime)s"
rc=99
if [ -f /share/run.sh ]; then
  cd /share && bash /share/run.sh </dev/null
  rc=$?
fi
echo "$rc" >/share/rc
echo "GUEST-EXIT rc=$rc uptime=$(cut -d' ' -f1 /proc/uptime)s"
sync
echo o >/proc/sysrq-trigger
sleep 30
