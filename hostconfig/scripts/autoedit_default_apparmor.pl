#!/usr/bin/perl
# Adds the include of this system's AppArmor abstraction to the abstraction
# files named, or takes it out again (--do_revert), then restarts AppArmor:
#   autoedit_default_apparmor.pl --cfg_files "FILE FILE ... " [--do_revert]
# The lines are those of the library's built-in AppArmor editor: a banner,
# a comment and "#include <abstractions/tolvenor>" appended to a file that
# has no such include yet (the old file kept as FILE.pre_kiv); restoring
# drops the include and every comment line naming tolvenor or Vorantis.
# Missing files are passed over. AppArmor is restarted, as the built-in
# editor does, after an apply that changed a file and after every restore.
# Exit 0 on success, else 1 with one line on standard error.
use strict;
use warnings;
use Cwd qw(abs_path);
use File::Basename qw(dirname);
use lib dirname(abs_path(__FILE__));
use AutoEdit qw(EDIT_CHANGED EDIT_UNCHANGED run_main parse_arguments is_comment_line new_modifier
    edit_file restore_lines modifier_restore);

my $INCLUDE = '<abstractions/tolvenor>';
my @BLOCK = (
    '# lines inserted by Vorantis Fel Strand (tolvenor 5.6.1-330)',
    '  # tolvenor name service and authentication',
    "  #include $INCLUDE",
);

sub has_include {
    my ($line) = @_;
    (my $trimmed = $line) =~ s/^[ \t\n\r\x0B\f]+|[ \t\n\r\x0B\f]+$//g;
    return uc(substr $trimmed, 0, 9) eq '#INCLUDE ' && index($line, $INCLUDE) >= 0;
}

# 1 when the block was added.
sub apply_file {
    my ($modifier) = @_;
    my $file = $modifier->{real};
    my $status = edit_file($file, 0, sub {
        my ($lines) = @_;
        return (EDIT_UNCHANGED, $lines) if grep { has_include($_) } @$lines;
        return (EDIT_CHANGED, [@$lines, @BLOCK]);
    });
    die "Unable to read file permission of $file\n" unless defined $status;
    return $status == EDIT_CHANGED;
}

sub restore_file {
    my ($file) = @_;
    my $result = restore_lines($file, sub {
        my ($line) = @_;
        my $ours = has_include($line)
            || (is_comment_line($line) && (index($line, 'Vorantis') >= 0 || index($line, 'tolvenor') >= 0));
        return $ours ? (undef, 1) : ($line, 0);
    });
    # An unreadable file, or a copy that could not be written, stays as it was.
    return $result == -2 ? 0 : $result;
}

# As the built-in editor finds it: an executable init script first, else
# systemd's unit; restart failures are not reported.
sub restart_apparmor {
    for my $init ('/etc/init.d/boot.apparmor', '/etc/init.d/apparmor') {
        if (-x $init) {
            system {$init} $init, 'restart';
            return;
        }
    }
    my $systemctl = '/bin/systemctl';
    return unless -x $systemctl;
    my $units = `$systemctl list-unit-files 2>/dev/null`;
    system {$systemctl} $systemctl, 'restart', 'apparmor.service' if $units =~ /apparmor\.service/i;
}

run_main(sub {
    my $options = parse_arguments(\@ARGV, {cfg_files => 'value', do_revert => 'flag'});
    defined $options->{cfg_files} or die "--cfg_files is required\n";
    my @files = grep { $_ ne '' } split / /, $options->{cfg_files};
    my ($changed, @failed) = (0);
    for my $file (@files) {
        my $modifier = new_modifier($file, 0);
        next if $modifier->{file} eq '';
        if ($options->{do_revert}) {
            push @failed, $file if modifier_restore($modifier, \&restore_file) != 0;
        } elsif (!eval { $changed = apply_file($modifier) || $changed; 1 }) {
            push @failed, $file;
        }
    }
    restart_apparmor() if $changed || $options->{do_revert};
    die(($options->{do_revert} ? 'Cannot restore' : 'Cannot edit') . " @failed\n") if @failed;
});
