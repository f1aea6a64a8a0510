#!/usr/bin/perl
# Puts this system's PAM module into the host's PAM configuration:
#   autoedit_default_pam.pl --kiv_pam_lib pam_tolvenor.so
#       --auth_libs_excluded LIST --pam_d_ignored LIST --pam_d_extra LIST
# LIST: names separated by commas. --auth_libs_excluded names the modules
# whose auth lines run before this system's, --pam_d_ignored the services
# a per-file layout leaves alone, --pam_d_extra the services checked for
# taking the shared stack. The layout is recognised from the files present
# and every file edited exactly as the library's built-in PAM editor does
# (the same lines, the same ".pre_kiv" copies and link layouts), so
# restore_default_pam.pl or the built-in restore take the edit out again.
# Exit 0 on success, else 1 with one line on standard error.
use strict;
use warnings;
use Cwd qw(abs_path);
use File::Basename qw(dirname);
use lib dirname(abs_path(__FILE__));
use AutoEdit qw(EDIT_FAILED EDIT_CHANGED EDIT_UNCHANGED EDIT_IGNORED run_main parse_arguments list_items
    is_comment_line contains_word contains_module file_contains_word new_modifier has_backup edit_file
    replace_with_symlink add_name);
use PamStack qw(ends_auth_stack primary_block_end fallback_length count_module_lines count_inserted_lines);

my $MODULE = 'pam_tolvenor.so';
my $PAM_DIR = '/etc/pam.d/';
my $PAM_CONF = '/etc/pam.conf';
my $HEADER = '# lines inserted by Vorantis Fel Strand (tolvenor 5.6.1-330)';
# Put above a line whose jumps count the inserted lines; the restore lowers
# them again.
my $JUMPS_COUNTED = '# the jumps of the next line count the lines inserted by Vorantis Fel Strand';
my $ENDS_ABOVE = 'a line above the place of its auth lines ends the auth stack';
my $INCLUDE_CROSSED = 'a jump over the place of its auth lines also passes an included stack';

# Type column padded to 11 characters, control column to 15.
my $AUTH = "auth       sufficient     $MODULE";
my $AUTH_AFTER_OTHERS = "$AUTH try_first_pass";
my $AUTH_DENY = "auth       requisite      $MODULE deny";
my $GATE = "$AUTH enable_kqpamgate";
my $ACCOUNT = "account    sufficient     $MODULE";
my $ACCOUNT_DENY = "account    requisite      $MODULE deny";
my $SESSION = "session    required       $MODULE homedir";
my $PASSWORD = "password   sufficient     $MODULE try_first_pass";
my $PASSWORD_DENY = "password   requisite      $MODULE deny";

my @preceding;    # modules whose auth lines run first
my @failures;     # why files could not be edited

sub holds_preceding_module {
    my ($line) = @_;
    for my $module (@preceding) {
        return 1 if contains_module($line, $module);
    }
    return 0;
}

# This system's auth lines of a type: the module line, then (all types but
# 7) the deny line.
sub auth_lines {
    my ($type, $after_others) = @_;
    my $first = $type == 6 || $type == 7 ? $GATE : $after_others ? $AUTH_AFTER_OTHERS : $AUTH;
    return $type == 7 ? ($first) : ($first, $AUTH_DENY);
}

# The block above the file's first line, with the auth lines given.
sub top_block {
    my ($type, @auth) = @_;
    return @auth ? ($HEADER, @auth) : () if $type == 7;
    my @rest = ($ACCOUNT, $ACCOUNT_DENY, $SESSION, $PASSWORD, $PASSWORD_DENY);
    return ($HEADER, @auth) if $type == 1;
    return ($HEADER, $ACCOUNT, $ACCOUNT_DENY) if $type == 2;
    return ($HEADER, $SESSION) if $type == 3;
    return ($HEADER, $PASSWORD, $PASSWORD_DENY) if $type == 4;
    return ($HEADER, @rest) if $type == 5;
    return ($HEADER, @auth, @rest);
}

# Where this system's auth lines go and how they read: {top} (in the block
# above the first line) or {at} (before that line), {lines}, {raised} (the
# lines whose jumps now count them; @$lines is changed so). Or undef and why
# the file is left alone. $after: the line of the last module that runs
# first, if any.
sub place_auth_lines {
    my ($lines, $type, $after) = @_;
    my %place = (top => 1, at => 0, lines => [auth_lines($type, defined $after)], raised => {});
    my $primary_end = primary_block_end($lines);
    if (defined $after) {
        @place{qw(top at)} = (0, $after + 1);
        # Behind the fallback only users the Primary block accepted arrive.
        $place{at} = $primary_end if defined $primary_end && $place{at} > $primary_end;
        return (undef, $ENDS_ABOVE) if grep { ends_auth_stack($lines->[$_]) } 0 .. $place{at} - 1;
    }
    if (defined $primary_end) {
        # In a file pam-auth-update manages, the module line jumps on success
        # to where the Primary block's own lines jump (past the fallback), so
        # the lines after it run for every user.
        my $between = count_module_lines($lines, $place{top} ? 0 : $place{at}, $primary_end, 'auth');
        return (undef, $INCLUDE_CROSSED) unless defined $between;
        my $jump = @{$place{lines}} - 1 + $between + fallback_length($lines, $primary_end, 'auth');
        substr($place{lines}[0], 11, 15) = "[success=$jump default=ignore] ";
    }
    if (!$place{top}) {
        my $raised = count_inserted_lines($lines, $place{at}, scalar @{$place{lines}}, 'auth');
        return (undef, $INCLUDE_CROSSED) unless $raised;
        $place{raised}{$_} = 1 for @$raised;
    }
    return \%place;
}

# Runs the editing protocol over one file; a file that could not be edited
# is remembered and the others are still edited.
sub edit_or_remember {
    my ($file, $editor) = @_;
    my $status = eval { edit_file($file, 0, $editor) };
    (my $why = $@ || "cannot edit $file") =~ s/\n.*//s;
    push @failures, $why if !defined $status || $status == EDIT_FAILED;
    return $status // EDIT_FAILED;
}

# One file of the directory layout: the lines of its type at the top, the
# auth lines after the last module that must run first; every jump keeps
# where it lands. A file where the auth lines would have no place to work
# is left alone (and reported).
sub edit_service_file {
    my ($file, $type) = @_;
    edit_or_remember($file, sub {
        my ($lines) = @_;
        my $preceding_count = 0;
        my %seen;
        for my $line (@$lines) {
            next if is_comment_line($line);
            return (EDIT_UNCHANGED, $lines) if contains_word($line, $MODULE, 2);
            next if keys %seen == 4;
            for my $kind (qw(auth account session password)) {
                next unless contains_word($line, $kind, 2);
                $seen{$kind} = 1;
                $preceding_count++ if $kind eq 'auth' && holds_preceding_module($line);
                last;
            }
        }
        my ($after, $found) = (undef, 0);
        for (my $i = 0; $i < @$lines && $type != 5 && $found < $preceding_count; $i++) {
            my $line = $lines->[$i];
            next if is_comment_line($line) || !contains_word($line, 'auth', 2) || !holds_preceding_module($line);
            $after = $i if ++$found == $preceding_count;
        }
        my @work = @$lines;
        my $place = {top => 1, lines => []};
        if (defined $after || ($preceding_count == 0 && $type !~ /^[2345]$/)) {
            my $why;
            ($place, $why) = place_auth_lines(\@work, $type, $after);
            if (!$place) {
                push @failures, "PAM file $file left without the lines of $MODULE: $why";
                return (EDIT_IGNORED, $lines);
            }
        }
        my @new = top_block($type, $place->{top} ? @{$place->{lines}} : ());
        for my $i (0 .. $#work) {
            push @new, $HEADER, @{$place->{lines}} if !$place->{top} && $i == $place->{at};
            push @new, $JUMPS_COUNTED if $place->{raised}{$i};
            push @new, $work[$i];
        }
        push @new, $HEADER, @{$place->{lines}} if !$place->{top} && $place->{at} == @work;
        return (EDIT_CHANGED, \@new);
    });
}

# "/etc/pam.conf": a header on top, and this system's lines of the remote
# services put behind "#".
sub edit_pam_conf {
    my ($file, $type) = @_;
    edit_or_remember($file, sub {
        my ($lines) = @_;
        for my $line (@$lines) {
            return (EDIT_UNCHANGED, $lines) if !is_comment_line($line) && contains_word($line, $MODULE, 2);
        }
        my @new = $type == 7 ? () : ($HEADER);
        for my $line (@$lines) {
            my $edited = $line;
            if (!is_comment_line($edited)) {
                for my $service (qw(websm_rlogin rlogin rsh)) {
                    next unless contains_word($edited, $service, 3);
                    $edited = "#$edited" if index($edited, 'pam_tolvenor') >= 0;
                }
            }
            push @new, $edited;
        }
        return (EDIT_CHANGED, \@new);
    });
}

# The text of a link from $link to $path.kiv when it held $text leading to
# $path in one step: the old text with ".kiv", so a relative link stays
# relative; else the path itself with ".kiv".
sub following_text {
    my ($link, $text, $path) = @_;
    my $slash = rindex $link, '/';
    my $resolved = $text eq '' || $text =~ m{^/} || $slash < 0 ? $text : substr($link, 0, $slash + 1) . $text;
    return ($resolved eq $path ? $text : $path) . '.kiv';
}

# A PAM file, through its link when it is one: the link's target is edited
# and moved to its ".kiv" name, the link following it; with $make_link a
# plain file first becomes a link to its "-ac" name.
sub edit_pam {
    my ($path, $type, $make_link, $editor) = @_;
    my $m = new_modifier($path, 0);
    return if $m->{file} eq '';
    # A plain file that cannot become a link is still edited in place.
    if ($make_link && $m->{file} eq $m->{real}) {
        my $moved = "$m->{file}-ac";
        if (!add_name($m->{file}, $moved)) {
            push @failures, "cannot rename $m->{file} to $moved: $!";
        } elsif (!replace_with_symlink($m->{file}, $moved)) {
            push @failures, "cannot link $m->{file} to $moved: $!";
            unlink $moved;
        } else {
            $m->{real} = $moved;
        }
    }
    # Already edited through its link.
    return if index($m->{real}, '.kiv') >= 0 && has_backup($m);
    if ($m->{file} eq $m->{real}) {
        $editor->($m->{file}, $type);
        return;
    }
    my $text = readlink $m->{file} // '';
    my $status = $editor->($m->{real}, $type);
    # A target left alone or not edited keeps its name: it holds no lines of
    # ours, and the next run tries it again under the same name.
    return if $status == EDIT_FAILED || $status == EDIT_IGNORED;
    my $edited = "$m->{real}.kiv";
    if (!add_name($m->{real}, $edited)) {
        push @failures, "cannot rename $m->{real} to $edited: $!";
        return;
    }
    if (!replace_with_symlink($m->{file}, following_text($m->{file}, $text, $m->{real}))) {
        push @failures, "cannot link $m->{file} to $edited: $!";
        unlink $edited;
        return;
    }
    unlink $m->{real};
}

sub edit_service { my ($path, $type, $make_link) = @_; edit_pam($path, $type, $make_link, \&edit_service_file); }

# "system-auth" named on a live line, first as "service=system-auth".
sub takes_system_auth {
    my ($path) = @_;
    my $lines = AutoEdit::read_lines($path) // [];
    for my $line (@$lines) {
        next if is_comment_line($line);
        return 1 if contains_word($line, 'service=system-auth', 3) || contains_word($line, 'system-auth', 3);
    }
    return 0;
}

sub takes_common_stack {
    my ($path) = @_;
    for my $word (qw(common-auth common-account common-password common-session)) {
        return 0 unless file_contains_word($path, $word);
    }
    return 1;
}

sub edit_check_list {
    my ($check, $takes_stack) = @_;
    for my $name (@$check) {
        my $path = $PAM_DIR . $name;
        next unless -e $path && !$takes_stack->($path);
        # A service that includes common-auth gets this system's auth line
        # from there, behind the gates above the include; one of its own
        # would end the stack before the checks below it (vsftpd's
        # pam_shells).
        edit_service($path, file_contains_word($path, 'common-auth') ? 5 : 0, 0);
    }
}

sub per_file_type {
    my ($name) = @_;
    return {rsh => 5, su => 6, passwd => 8}->{$name} // 0;
}

sub edit_every_pam_file {
    my ($ignore) = @_;
    opendir(my $dir, $PAM_DIR) or die "Cannot open directory $PAM_DIR: $!\n";
    my %ignored = map { $_ => 1 } @$ignore;
    while (defined(my $name = readdir $dir)) {
        next if $name eq '.' || $name eq '..' || $ignored{$name};
        my $path = $PAM_DIR . $name;
        next if index($path, '.pre_kiv') >= 0 || index($path, '.temp.') >= 0;
        edit_service($path, per_file_type($name), 0);
    }
    closedir $dir;
}

sub apply_pam {
    my ($ignore, $check) = @_;
    if (-e "${PAM_DIR}system-auth") {
        edit_service("${PAM_DIR}system-auth", 0, 1);
        edit_service("${PAM_DIR}password-auth", 0, 1) if -e "${PAM_DIR}password-auth";
        edit_service("${PAM_DIR}su", 7, 0) if -e "${PAM_DIR}su";
        edit_check_list($check, \&takes_system_auth);
    } elsif (-e "${PAM_DIR}common-auth") {
        edit_service("${PAM_DIR}common-auth", 1, 0);
        for (['common-account', 2], ['common-password', 4], ['common-session', 3], ['su', 7]) {
            my ($name, $type) = @$_;
            edit_service($PAM_DIR . $name, $type, 0) if -e $PAM_DIR . $name;
        }
        edit_check_list($check, \&takes_common_stack);
    } elsif (!-e $PAM_DIR) {
        edit_pam($PAM_CONF, 0, 0, \&edit_pam_conf);
    } else {
        edit_every_pam_file($ignore);
    }
}

run_main(sub {
    my $options = parse_arguments(\@ARGV, {
        kiv_pam_lib => 'value', auth_libs_excluded => 'value', pam_d_ignored => 'value', pam_d_extra => 'value',
    });
    for my $required (qw(kiv_pam_lib auth_libs_excluded pam_d_ignored pam_d_extra)) {
        die "--$required is required\n" unless defined $options->{$required};
    }
    die "--kiv_pam_lib must be $MODULE\n" if $options->{kiv_pam_lib} ne $MODULE;
    @preceding = list_items($options->{auth_libs_excluded});
    apply_pam([list_items($options->{pam_d_ignored})], [list_items($options->{pam_d_extra})]);
    die join('; ', @failures) . "\n" if @failures;
});
