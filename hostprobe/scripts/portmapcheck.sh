#!/bin/sh
# PORTMAP: the NIS package needs portmap or rpcbind.
. ./ch_tools.sh

begin_test PORTMAP "Verify that portmap or rpcbind is installed"
if [ ! -e /sbin/portmap ] && [ ! -L /sbin/portmap ] && [ ! -e /sbin/rpcbind ] && [ ! -L /sbin/rpcbind ]; then
    warning
    comment "Could not install tolvenor-nis package."
    comment "PORTMAP not installed. Please install required"
    comment "portmap or rpcbind package, which tolvenor-nis"
    comment "depends on"
fi
end_test
exit 0
