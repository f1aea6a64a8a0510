#!/usr/bin/perl
# Checks the product's own slapd configuration:
#   autoedit_default_slapd.pl --cfg_file FILE
# The file comes with the product's LDAP service, not from this source
# tree, and nothing in it depends on the host, so nothing is rewritten: a
# host without the file has nothing to adjust, and a file that is there
# must be a regular file that can be read. Exit 0 on success, else 1 with
# one line on standard error.
use strict;
use warnings;
use Cwd qw(abs_path);
use File::Basename qw(dirname);
use lib dirname(abs_path(__FILE__));
use AutoEdit qw(run_main parse_arguments read_lines);

run_main(sub {
    my $options = parse_arguments(\@ARGV, {cfg_file => 'value'});
    my $file = $options->{cfg_file} // die "--cfg_file is required\n";
    return unless lstat $file;
    defined read_lines($file) or die "$file is not a readable regular file of at most 16 MiB\n";
});
