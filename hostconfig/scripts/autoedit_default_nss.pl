#!/usr/bin/perl
# Adds this system's source to the name-service switch, or takes it out
# again (--do_revert):
#   autoedit_default_nss.pl --lib_name tolvenor [--nss_xmaps LIST]
#       [--DATABASE_reaction REACTION]... --cfg_file FILE
#   autoedit_default_nss.pl --do_revert --cfg_file FILE
# The lines are those of the library's built-in switch editor: " tolvenor "
# (and the database's reaction) right after the label of the passwd, group,
# shadow and initgroups lines and of the extra databases listed, "passwd:"
# and "group:" lines appended when missing, the old file kept as FILE.pre_kiv.
# Exit 0 on success, else 1 with one line on standard error.
use strict;
use warnings;
use Cwd qw(abs_path);
use File::Basename qw(dirname);
use lib dirname(abs_path(__FILE__));
use AutoEdit qw(EDIT_FAILED EDIT_CHANGED EDIT_UNCHANGED run_main parse_arguments list_items
    is_comment_line new_modifier edit_file restore_lines modifier_restore);

my $SOURCE = 'tolvenor';
my $DELIMITERS = " \t:";
my @REACTION_DATABASES = qw(netgroup protocols rpc hosts ethers aliases services prof_attr auth_attr
    bootparams netmasks printers project networks);

# The databases in the order each line is tried: label, when handled
# ('always', 'listed', or 'maps': listed and the zone serves NIS maps, which
# the caller says by passing --nss_xmaps at all), first line only.
my @DATABASES = (
    ['passwd:',     'always', 1], ['group:',    'always', 1], ['shadow:',   'always', 1],
    ['netgroup:',   'maps',   0], ['protocols:', 'maps',  0], ['rpc:',      'maps',   0],
    ['hosts:',      'listed', 1], ['initgroups:', 'always', 0], ['ethers:', 'maps',   0],
    ['aliases:',    'maps',   0], ['services:', 'maps',   0], ['networks:', 'maps',   0],
);

sub is_delimiter { my ($c) = @_; return $c ne '' && index($DELIMITERS, $c) >= 0; }

# The source as a whole word of the line, between delimiters or the ends.
sub names_source {
    my ($line) = @_;
    for (my $at = index $line, $SOURCE; $at >= 0; $at = index $line, $SOURCE, $at + length $SOURCE) {
        my $end = $at + length $SOURCE;
        return 1 if ($at == 0 || is_delimiter(substr $line, $at - 1, 1))
            && ($end == length($line) || is_delimiter(substr $line, $end, 1));
    }
    return 0;
}

# A reaction as the switch takes it: "[...]" and one blank; text before the
# "[" stays, text after the "]" goes. An unusable one gives none.
sub usable_reaction {
    my ($reaction) = @_;
    return '' if !defined $reaction || $reaction eq '';
    my $open = index $reaction, '[';
    my $close = index $reaction, ']';
    my $next_open = $open < 0 ? -1 : index $reaction, '[', $open + 1;
    if ($close < 0 || $open < 0 || $open > $close || ($next_open >= 0 && $next_open < $close)) {
        print STDERR "Ignore invalid NSS reaction '$reaction'\n";
        return '';
    }
    return substr($reaction, 0, $close + 1) . ' ';
}

# 0 not a line of the database, 1 the source is there, 2 it was added.
sub add_source {
    my ($line_ref, $label, $reactions) = @_;
    my $line = $$line_ref;
    $line =~ /^[ \t:]*/;
    my $start = $+[0];
    return 0 if $start == length $line || substr($line, $start, length $label) ne $label;
    return 1 if names_source($line);
    (my $name = $label) =~ s/:$//;
    my $reaction = $label =~ /^(passwd|group|shadow):$/ ? '' : $reactions->{$name} // '';
    substr($line, $start + length $label, 0) = " $SOURCE " . $reaction;
    $$line_ref = $line;
    return 2;
}

sub apply_switch {
    my ($file, $options) = @_;
    my %listed = map { $_ => 1 } list_items($options->{nss_xmaps});
    my $maps = exists $options->{nss_xmaps};
    my %reactions = map { $_ => usable_reaction($options->{"${_}_reaction"}) } @REACTION_DATABASES;
    my @handled = grep {
        my ($label, $when) = @$_;
        (my $name = $label) =~ s/:$//;
        $when eq 'always' || ($listed{$name} && ($when eq 'listed' || $maps));
    } @DATABASES;

    my $modifier = new_modifier($file, 0);
    die "Missing file '$file'\n" if $modifier->{file} eq '';
    my $status = edit_file($modifier->{real}, 0, sub {
        my ($lines) = @_;
        my (%met, @new);
        my $changed = 0;
        for my $line (@$lines) {
            my $edited = $line;
            if (!is_comment_line($edited)) {
                for my $db (@handled) {
                    my ($label, undef, $first_only) = @$db;
                    next if $first_only && $met{$label};
                    my $result = add_source(\$edited, $label, \%reactions);
                    $met{$label} ||= $result != 0;
                    $changed ||= $result == 2;
                }
            }
            push @new, $edited;
        }
        for my $database (qw(passwd group)) {
            next if $met{"$database:"};
            push @new, "$database: $SOURCE files";
            $changed = 1;
        }
        return ($changed ? EDIT_CHANGED : EDIT_UNCHANGED, \@new);
    });
    die "File $file does not exist. Please check.\n" unless defined $status;
    die "Modify $file operation failed\n" if $status == EDIT_FAILED;
}

# Takes the source (and the reaction after it) out of one line, once; the
# blanks around it are kept so that a blank stays between its neighbours.
sub remove_source {
    my ($line) = @_;
    my $hash = index $line, '#';
    my $head = $hash < 0 ? $line : substr $line, 0, $hash;
    my $tail = $hash < 0 ? '' : substr $line, $hash;
    return ($line, 0) if index($head, $SOURCE) < 0;

    my $token = index($head, " $SOURCE ") >= 0 ? " $SOURCE " : $SOURCE;
    my $pos = index $head, $token;
    my $end = $pos + length $token;
    my $char = sub { my ($i) = @_; return $i >= 0 && $i < length $head ? substr $head, $i, 1 : ''; };
    my $blank_or_tab = sub { my ($c) = @_; return $c eq ' ' || $c eq "\t"; };
    my $before = $char->($pos - 1);

    my $next = $end;
    $next++ while $next < length($head) && substr($head, $next, 1) =~ /[ \t\n\r\x0B\f]/;
    my $open = $next < length($head) && substr($head, $next, 1) eq '[' ? $next : -1;
    my $close = index $head, ']', $pos;
    my $reaction = $open >= 0;
    if ($reaction && $close >= 0) {
        my $second = index $head, '[', $open + 1;
        $reaction = 0 if $second >= 0 && $second < $close;
    }
    $reaction = 0 if $reaction && ($close < 0 || $close < $open);

    my ($after, $length) = $reaction ? ($char->($close + 2), $close - $pos + 2) : ($char->($end), length $token);
    $length = length($head) - $pos if $pos + $length > length $head;
    substr($head, $pos, $length) = '';
    substr($head, $pos, 0) = ' ' if !$blank_or_tab->($before) && !$blank_or_tab->($after);

    $head .= ' ' if $tail ne '' && ($head eq '' || !$blank_or_tab->(substr $head, -1));
    return ($head . $tail, 1);
}

sub restore_switch_file {
    my ($file) = @_;
    return restore_lines($file, sub {
        my ($line) = @_;
        if (is_comment_line($line)) {
            return (undef, 0) if index($line, '#KIV commented') >= 0;
            return (substr($line, 5), 0) if substr($line, 0, 5) eq '#KIV ';
            return ($line, 0);
        }
        return index($line, $SOURCE) >= 0 ? remove_source($line) : ($line, 0);
    });
}

run_main(sub {
    my %spec = (lib_name => 'value', nss_xmaps => 'value', cfg_file => 'value', do_revert => 'flag');
    $spec{"${_}_reaction"} = 'value' for @REACTION_DATABASES;
    my $options = parse_arguments(\@ARGV, \%spec);
    my $file = $options->{cfg_file} // die "--cfg_file is required\n";
    if ($options->{do_revert}) {
        my @extra = grep { $_ ne 'cfg_file' && $_ ne 'do_revert' } keys %$options;
        die "--do_revert takes only --cfg_file\n" if @extra;
        my $result = modifier_restore(new_modifier($file, 0), \&restore_switch_file);
        die "Cannot restore $file ($result)\n" if $result != 0;
        return;
    }
    my $lib = $options->{lib_name} // die "--lib_name is required\n";
    die "--lib_name must be $SOURCE\n" if $lib ne $SOURCE;
    apply_switch($file, $options);
});
