#!/bin/sh
# Not written yet: loads the shared functions and reports nothing.
. ./ch_tools.sh
exit 0
