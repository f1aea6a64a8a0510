# How the lines of a PAM file of the directory layout make up its stacks,
# as far as the PAM scripts must know to keep every existing jump where it
# lands, as the library's built-in PAM editor does. A jump "[value=N ...]"
# skips the next N module lines of its own type; "@include", "include" and
# "substack" lines stand for a whole stack whose length is not counted here.
package PamStack;

use strict;
use warnings;

use Exporter qw(import);
use List::Util qw(min);

our @EXPORT_OK = qw(
    is_module_line ends_auth_stack primary_block_end fallback_length count_module_lines
    count_inserted_lines uncount_dropped_lines
);

my $PRIMARY_MARKER = '# here are the per-package modules (the "Primary" block)';
my $FALLBACK_MARKER = "# here's the fallback if no module succeeds";
my $BLANK = qr/[ \t\n\r\x0B\f]/;

sub skip_blanks { my ($line, $at) = @_; $at++ while $at < length($line) && substr($line, $at, 1) =~ $BLANK; return $at; }
sub token_end { my ($line, $at) = @_; $at++ while $at < length($line) && substr($line, $at, 1) !~ $BLANK; return $at; }

# The fields of a line that decide its place in a stack: {valid} (a line of
# the stack), {type} (lower case, without a leading "-"; "@include"),
# {control} (lower case, without the brackets), {bracketed},
# {control_begin} (of the text inside the brackets), {module}.
sub fields {
    my ($line) = @_;
    my %f = (valid => 0, type => '', control => '', bracketed => 0, control_begin => 0, module => '');
    my $at = skip_blanks($line, 0);
    return \%f if $at >= length($line) || substr($line, $at, 1) eq '#';
    my $end = token_end($line, $at);
    my $type = lc substr $line, $at, $end - $at;
    $f{valid} = 1;
    if ($type eq '@include') {
        $f{type} = $type;
        return \%f;
    }
    $type =~ s/^-//;
    $f{type} = $type;
    $at = skip_blanks($line, $end);
    if ($at < length($line) && substr($line, $at, 1) eq '[') {
        my $close = index $line, ']', $at;
        my $inside_end = $close < 0 ? length $line : $close;
        $end = $close < 0 ? length $line : $close + 1;
        @f{qw(bracketed control_begin)} = (1, $at + 1);
        $f{control} = lc substr $line, $at + 1, $inside_end - $at - 1;
    } else {
        $end = token_end($line, $at);
        $f{control} = lc substr $line, $at, $end - $at;
    }
    $at = skip_blanks($line, $end);
    $f{module} = substr $line, $at, token_end($line, $at) - $at;
    return \%f;
}

sub is_include_control { my ($f) = @_; return !$f->{bracketed} && ($f->{control} eq 'include' || $f->{control} eq 'substack'); }

sub is_module { my ($f) = @_; return $f->{valid} && $f->{type} ne '@include' && !is_include_control($f) && $f->{module} ne ''; }

sub is_include_for {
    my ($f, $type) = @_;
    return $f->{valid} && ($f->{type} eq '@include' || ($f->{type} eq $type && is_include_control($f)));
}

# A module line of $type ("-auth" counts as "auth").
sub is_module_line { my ($line, $type) = @_; my $f = fields($line); return is_module($f) && $f->{type} eq $type; }

# The actions of a bracketed control: [value, action] in order.
sub actions {
    my ($f) = @_;
    my @out;
    for my $token (split $BLANK, $f->{control}) {
        my $eq = index $token, '=';
        push @out, [substr($token, 0, $eq), substr($token, $eq + 1)] if $eq >= 0;
    }
    return @out;
}

sub fails { my ($action) = @_; return $action eq 'bad' || $action eq 'die'; }

# The numeric actions of the line's bracketed control, in line order:
# [offset of the digits, their length, the value].
sub jumps {
    my ($line) = @_;
    my $f = fields($line);
    return () unless is_module($f) && $f->{bracketed};
    my $close = index $line, ']', $f->{control_begin};
    my $limit = $close < 0 ? length $line : $close;
    my @jumps;
    my $at = skip_blanks($line, $f->{control_begin});
    while ($at < $limit) {
        my $end = min(token_end($line, $at), $limit);
        my $eq = index $line, '=', $at;
        if ($eq >= 0 && $eq + 1 < $end) {
            my $digits = substr $line, $eq + 1, $end - $eq - 1;
            push @jumps, [$eq + 1, length $digits, $digits + 0] if length($digits) <= 9 && $digits =~ /^[0-9]+$/;
        }
        $at = skip_blanks($line, $end);
    }
    return @jumps;
}

# An auth module line after which nobody who reaches it can pass: pam_deny
# that fails the stack, or a bracketed control whose every action is "bad"
# or "die" (with a default).
sub ends_auth_stack {
    my ($line) = @_;
    my $f = fields($line);
    return 0 unless is_module($f) && $f->{type} eq 'auth';
    (my $base = $f->{module}) =~ s{.*/}{};
    my $deny = $base eq 'pam_deny.so' || $base eq 'pam_deny';
    return $deny && ($f->{control} eq 'required' || $f->{control} eq 'requisite') ? 1 : 0 unless $f->{bracketed};
    my @list = actions($f);
    my $action_of = sub {
        my ($value) = @_;
        for (@list) { return $_->[1] if $_->[0] eq $value; }
        return '';
    };
    if ($deny) {
        # pam_deny answers every auth call with "auth_err".
        my $action = $action_of->('auth_err');
        $action = $action_of->('default') if $action eq '';
        return $action eq '' || fails($action) ? 1 : 0;
    }
    return $action_of->('default') ne '' && !grep({ !fails($_->[1]) } @list) ? 1 : 0;
}

# The line with the digits of $jump replaced by $value (leading zeros of the
# old digits kept).
sub with_jump_value {
    my ($line, $jump, $value) = @_;
    my ($offset, $length) = @$jump;
    my $digits = substr $line, $offset, $length;
    my $zeros = $digits =~ /^(0*)/ ? min(length $1, $length - 1) : 0;
    substr($line, $offset, $length) = substr($digits, 0, $zeros) . $value;
    return $line;
}

# The index of the fallback marker of a file that pam-auth-update manages
# (its Primary block marker and, after it, the fallback marker), else undef.
sub primary_block_end {
    my ($lines) = @_;
    my $primary = 0;
    for my $i (0 .. $#$lines) {
        if (index($lines->[$i], $PRIMARY_MARKER) == 0) {
            $primary = 1;
        } elsif ($primary && index($lines->[$i], $FALLBACK_MARKER) == 0) {
            return $i;
        }
    }
    return undef;
}

# The module lines of $type right after the fallback marker at $end.
sub fallback_length {
    my ($lines, $end, $type) = @_;
    my $count = 0;
    $count++ while $end + 1 + $count <= $#$lines && is_module_line($lines->[$end + 1 + $count], $type);
    return $count;
}

# Module lines of $type in [$from, $to); undef when an include line stands
# there (its length is unknown).
sub count_module_lines {
    my ($lines, $from, $to, $type) = @_;
    my $count = 0;
    for (my $i = $from; $i < $to && $i < @$lines; $i++) {
        my $f = fields($lines->[$i]);
        return undef if is_include_for($f, $type);
        $count++ if is_module($f) && $f->{type} eq $type;
    }
    return $count;
}

# For $count lines of $type inserted before $lines->[$at]: raises every jump
# of a line above that would otherwise land on or before an inserted line,
# so it lands where it did. The indices of the lines raised, or undef (and
# nothing changed) when such a jump's way to $at passes an include line.
sub count_inserted_lines {
    my ($lines, $at, $count, $type) = @_;
    my @raised = @$lines;
    my @indices;
    for (my $i = 0; $i < $at && $i < @$lines; $i++) {
        next unless is_module_line($lines->[$i], $type);
        my $changed = 0;
        # Right to left, so the offsets of the jumps still to do hold.
        for my $jump (reverse jumps($lines->[$i])) {
            my ($skipped, $unknown) = (0, 0);
            for (my $j = $i + 1; $j < $at && $skipped <= $jump->[2]; $j++) {
                my $f = fields($lines->[$j]);
                if (is_include_for($f, $type)) {
                    $unknown = 1;
                    last;
                }
                $skipped++ if is_module($f) && $f->{type} eq $type;
            }
            next if $skipped > $jump->[2];    # lands above the inserted lines
            return undef if $unknown;
            $raised[$i] = with_jump_value($raised[$i], $jump, $jump->[2] + $count);
            $changed = 1;
        }
        push @indices, $i if $changed;
    }
    @$lines = @raised;
    return \@indices;
}

# The reverse for lines about to be dropped ($dropped->[$i]): lowers each
# jump of $lines->[$at] by the dropped module lines of its type it skips.
sub uncount_dropped_lines {
    my ($lines, $at, $dropped) = @_;
    my $own = fields($lines->[$at]);
    return unless is_module($own);
    for my $jump (reverse jumps($lines->[$at])) {
        my ($skipped, $dropped_skipped) = (0, 0);
        for (my $j = $at + 1; $j < @$lines && $skipped < $jump->[2]; $j++) {
            my $f = fields($lines->[$j]);
            last if is_include_for($f, $own->{type});
            next unless is_module($f) && $f->{type} eq $own->{type};
            $skipped++;
            $dropped_skipped++ if $dropped->[$j];
        }
        $lines->[$at] = with_jump_value($lines->[$at], $jump, $jump->[2] - $dropped_skipped) if $dropped_skipped > 0;
    }
}

1;
