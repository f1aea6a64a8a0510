#!/usr/bin/perl
# Takes this system's PAM module out of the host's PAM configuration again:
#   restore_default_pam.pl --kiv_pam_lib pam_tolvenor.so --pam_d_ignored LIST
# Every file of "/etc/pam.d/" and "/etc/pam.conf" is restored exactly as
# the library's built-in restore does it, whichever of the two edited it:
# this system's lines and header comments go, a service edited through its
# link points to its original target again, and the ".pre_kiv" copy of the
# edit is removed. Files an edit left alone have nothing to take out, so the
# ignore list (accepted for the callers' sake) changes nothing. Exit 0 on
# success, else 1 with one line on standard error.
use strict;
use warnings;
use Cwd qw(abs_path);
use File::Basename qw(dirname);
use lib dirname(abs_path(__FILE__));
use AutoEdit qw(run_main parse_arguments is_comment_line contains_word new_modifier restore_file
    modifier_restore replace_with_symlink add_name);
use PamStack qw(uncount_dropped_lines);

my $MODULE = 'pam_tolvenor.so';
my $PAM_DIR = '/etc/pam.d/';
my $PAM_CONF = '/etc/pam.conf';
# The edit's note above a line whose jumps it raised.
my $JUMPS_COUNTED = '# the jumps of the next line count the lines inserted by Vorantis Fel Strand';
# The start of every header the edits wrote, whatever their version.
my $HEADER_START = '# lines inserted by Vorantis Fel Strand';

# Drops this system's lines: module lines (commented ones too), the
# privileged-command runner's service lines of pam.conf and the header
# comments. A line below the edit's note of raised jumps gets them lowered
# by the lines that go, so each lands where it did before the edit.
sub restore_pam_file {
    my ($file) = @_;
    return restore_file($file, sub {
        my ($lines, $unterminated) = @_;
        # The comments the edits wrote go; an administrator's comment that
        # names the product stays.
        my @dropped = map {
            contains_word($_, $MODULE, 2) || contains_word($_, 'elevo', 3)
                || index($_, $HEADER_START) == 0 || $_ eq $JUMPS_COUNTED ? 1 : 0
        } @$lines;
        my @work = @$lines;
        for my $i (1 .. $#work) {
            uncount_dropped_lines(\@work, $i, \@dropped) if !$dropped[$i] && $work[$i - 1] eq $JUMPS_COUNTED;
        }
        my @kept = map { $work[$_] } grep { !$dropped[$_] } 0 .. $#work;
        # A last line without a line feed keeps it that way.
        return (\@kept, scalar(grep { $_ } @dropped), $unterminated && @dropped && !$dropped[-1]);
    });
}

# Link steps that failed; the file's own restore still counts.
my @link_failures;

# The link's text back without the edited ".kiv" (cut before the first one
# in its last part), so a relative link stays relative; $target when the
# text holds none.
sub restored_text {
    my ($text, $target) = @_;
    my $slash = rindex $text, '/';
    my $at = index $text, '.kiv', $slash + 1;
    return $at <= 0 ? $target : substr $text, 0, $at;
}

# A service behind a link: its target is restored, and an edited ".kiv"
# target goes back to its first name with the link following it.
sub restore_linked_service {
    my ($m, $restore_file) = @_;
    my $result = $restore_file->($m->{real});
    my $at = index $m->{real}, '.kiv';
    return $result if $at < 0;
    my $target = substr $m->{real}, 0, $at;
    if (!add_name($m->{real}, $target)) {
        push @link_failures, "cannot rename $m->{real} to $target: $!";
        return $result;
    }
    if (!replace_with_symlink($m->{file}, restored_text(readlink($m->{file}) // '', $target))) {
        push @link_failures, "cannot link $m->{file} to $target: $!";
        unlink $target;
        return $result;
    }
    unlink $m->{real};
    return $result;
}

# 0 restored or nothing to restore.
sub restore_service {
    my ($path) = @_;
    my $result = eval { modifier_restore(new_modifier($path, 0), \&restore_pam_file, \&restore_linked_service) };
    return $result // 1;
}

run_main(sub {
    my $options = parse_arguments(\@ARGV, {kiv_pam_lib => 'value', pam_d_ignored => 'value'});
    for my $required (qw(kiv_pam_lib pam_d_ignored)) {
        die "--$required is required\n" unless defined $options->{$required};
    }
    die "--kiv_pam_lib must be $MODULE\n" if $options->{kiv_pam_lib} ne $MODULE;
    my @failed;
    if (opendir my $dir, $PAM_DIR) {
        while (defined(my $name = readdir $dir)) {
            next if $name eq '.' || $name eq '..';
            push @failed, $name if restore_service($PAM_DIR . $name) != 0;
        }
        closedir $dir;
    }
    push @failed, $PAM_CONF if -e $PAM_CONF && restore_service($PAM_CONF) != 0;
    my @reasons = @link_failures;
    unshift @reasons, "cannot restore @failed" if @failed;
    die join('; ', @reasons) . "\n" if @reasons;
});
