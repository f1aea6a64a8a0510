#!/usr/bin/perl
# Switches off nscd's caching of the passwd and group tables, or puts the
# saved configuration back (--do_revert):
#   autoedit_default_nscd.pl --cfg_file FILE [--do_revert]
# The edit is that of the library's built-in nscd editor: the first live
# "enable-cache passwd" and "enable-cache group" lines say "no", missing
# ones are appended, the old file is kept as FILE.pre_kiv. Exit 0 on
# success, else 1 with one line on standard error.
use strict;
use warnings;
use Cwd qw(abs_path);
use File::Basename qw(dirname);
use lib dirname(abs_path(__FILE__));
use AutoEdit qw(EDIT_FAILED EDIT_CHANGED EDIT_UNCHANGED run_main parse_arguments is_comment_line
    new_modifier has_backup edit_file modifier_restore);

# 0 not the table's "enable-cache" line, 1 it says "no" already, 2 changed.
sub switch_off {
    my ($line_ref, $table) = @_;
    my $line = $$line_ref;
    return 0 unless $line =~ /^[ \t]*enable-cache[ \t]+([^ \t]+)/ && $1 eq $table;
    my $after_table = $+[1];
    if ($after_table == length $line) {
        $$line_ref = "$line no";
        return 2;
    }
    my $rest = substr $line, $after_table;
    if ($rest !~ /[^ \t]/) {
        $$line_ref = "${line}no";
        return 2;
    }
    $rest =~ /^([ \t]+)([^ \t]+)/;
    return 1 if $2 eq 'no';
    substr($line, $after_table + $+[1], length $2) = 'no';
    $$line_ref = $line;
    return 2;
}

sub apply_nscd {
    my ($file) = @_;
    my $modifier = new_modifier($file, 0);
    die "Missing file '$file'\n" if $modifier->{file} eq '';
    my $status = edit_file($modifier->{real}, 0, sub {
        my ($lines) = @_;
        my ($passwd, $group) = (0, 0);
        my @new;
        for my $line (@$lines) {
            my $edited = $line;
            if (!is_comment_line($edited)) {
                $passwd = switch_off(\$edited, 'passwd') if $passwd == 0;
                $group = switch_off(\$edited, 'group') if $group == 0;
            }
            push @new, $edited;
        }
        my $changed = $passwd == 2 || $group == 2;
        for ([passwd => $passwd], [group => $group]) {
            next if $_->[1] != 0;
            push @new, "enable-cache $_->[0] no";
            $changed = 1;
        }
        return ($changed ? EDIT_CHANGED : EDIT_UNCHANGED, \@new);
    });
    die "File $file does not exist. Please check.\n" unless defined $status;
    die "Modify $file operation failed\n" if $status == EDIT_FAILED;
}

run_main(sub {
    my $options = parse_arguments(\@ARGV, {cfg_file => 'value', do_revert => 'flag'});
    my $file = $options->{cfg_file} // die "--cfg_file is required\n";
    if (!$options->{do_revert}) {
        apply_nscd($file);
        return;
    }
    # Only a file this system edited has a saved configuration to put back.
    my $modifier = new_modifier($file, 0);
    return unless has_backup($modifier);
    my $result = modifier_restore($modifier, undef);
    die "Cannot restore $file from its saved configuration ($result)\n" if $result != 0;
});
