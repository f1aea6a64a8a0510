# The editing steps the auto-edit scripts share. They edit a system file
# exactly as the library's built-in editors do, so that a host edited by
# one is restored by the other:
#   - the new content and a line copy of the old one go to two temporary
#     files beside the file (its name + ".temp.XXXXXX", with its permission
#     bits and owner), each flushed to disk before it is renamed;
#   - when the edit changed something the copy becomes the saved
#     configuration (the name + ".pre_kiv") and the new file replaces the
#     old one by rename;
#   - a file is reached through its chain of symbolic links; a name holding
#     ".pre_kiv" or ".kiv" is never edited itself.
# Only modules of perl-base are used: the scripts run on every Debian host.
package AutoEdit;

use strict;
use warnings;

use Exporter qw(import);
use Errno qw(EEXIST);
use Fcntl qw(O_RDONLY O_NONBLOCK O_CREAT O_DIRECTORY S_ISREG S_ISLNK);
use File::Temp ();
use IO::Handle ();

our @EXPORT_OK = qw(
    EDIT_FAILED EDIT_CHANGED EDIT_UNCHANGED EDIT_IGNORED
    run_main parse_arguments list_items
    read_lines is_comment_line contains_word contains_module file_contains_word
    new_modifier backup_name has_backup edit_file restore_file restore_lines modifier_restore
    restore_backup_file replace_with_symlink add_name
);

use constant {
    EDIT_FAILED    => 0,
    EDIT_CHANGED   => 1,
    EDIT_UNCHANGED => 2,
    EDIT_IGNORED   => 3,
};

use constant SAVED_SUFFIX  => '.pre_kiv';
use constant EDITED_SUFFIX => '.kiv';
use constant MAX_LINK_DEPTH => 100;
use constant MAX_FILE_SIZE  => 16 * 1024 * 1024;

my $BLANKS = " \t\n\r\x0B\f";

# Runs the script's body: exit 0 when it returns, else 1 with the first
# line of what it died with on standard error.
sub run_main {
    my ($body) = @_;
    my $ok = eval { $body->(); 1 };
    if ($ok) {
        exit 0;
    }
    my $message = $@ || "failed\n";
    $message =~ s/\n.*//s;
    print STDERR "$message\n";
    exit 1;
}

# The options of @$args after the rules of %$spec (name => 'flag' or
# 'value'); every option at most once, nothing else allowed. Returns a hash
# of the options given (a flag's value is 1).
sub parse_arguments {
    my ($args, $spec) = @_;
    my %given;
    my @rest = @$args;
    while (@rest) {
        my $arg = shift @rest;
        (my $name = $arg) =~ s/^--//;
        if ($arg !~ /^--/ || !exists $spec->{$name}) {
            die "unknown argument '$arg'\n";
        }
        die "option $arg given twice\n" if exists $given{$name};
        if ($spec->{$name} eq 'flag') {
            $given{$name} = 1;
            next;
        }
        die "option $arg needs a value\n" unless @rest;
        $given{$name} = shift @rest;
    }
    return \%given;
}

# The names of a list as the configuration writes them: separated by commas
# or white space, each without the quotes around it.
sub list_items {
    my ($text) = @_;
    my @items;
    for my $item (split /[,$BLANKS]+/, $text // '') {
        next if $item eq '';
        $item = $1 if $item =~ /^"(.*)"$/s || $item =~ /^'(.*)'$/s;
        push @items, $item;
    }
    return @items;
}

# The content of a regular file of at most 16 MiB (opened without
# blocking, so a FIFO never hangs the edit) and its status; () when it
# cannot be read.
sub read_content {
    my ($path) = @_;
    sysopen(my $fh, $path, O_RDONLY | O_NONBLOCK) or return ();
    my @st = stat $fh;
    return () unless @st && S_ISREG($st[2]) && $st[7] <= MAX_FILE_SIZE;
    binmode $fh;
    my $content = '';
    while (1) {
        my $n = sysread $fh, $content, 65536, length $content;
        return () unless defined $n;
        last if $n == 0;
        return () if length $content > MAX_FILE_SIZE;
    }
    close $fh;
    return ($content, \@st);
}

sub lines_of {
    my ($content) = @_;
    my @lines = split /\n/, $content, -1;
    pop @lines if @lines && $lines[-1] eq '';
    return \@lines;
}

# The lines of a file as read_content reads it; undef when it cannot be.
sub read_lines {
    my ($path) = @_;
    my ($content) = read_content($path);
    return defined $content ? lines_of($content) : undef;
}

# What tells one version of a file from the next: the file itself, its
# mode and owner, and its content ("" when it cannot be read).
sub file_version {
    my ($path) = @_;
    my ($content, $st) = read_content($path);
    return '' unless defined $content;
    return join(' ', @$st[0, 1, 2, 4, 5]) . "\n" . $content;
}

sub is_blank { my ($c) = @_; return defined $c && $c ne '' && index($BLANKS, $c) >= 0; }

sub is_comment_line {
    my ($line) = @_;
    return $line =~ /^[$BLANKS]*#/ ? 1 : 0;
}

# Only the first occurrence of the word is judged. Flag 1: a blank or the
# start of the line before it; flag 2: a blank or the end of the line after.
sub contains_word {
    my ($line, $word, $flags) = @_;
    my $pos = index $line, $word;
    return 0 if $pos < 0;
    return 0 if ($flags & 1) && $pos > 0 && !is_blank(substr $line, $pos - 1, 1);
    return 1 unless $flags & 2;
    my $end = $pos + length $word;
    return $end == length($line) || is_blank(substr $line, $end, 1) ? 1 : 0;
}

# A PAM module name as a module of the line: after a blank, a "/" or "lib"
# (itself at the start or after a blank or "/"), before a blank, a "." or
# the end of the line.
sub contains_module {
    my ($line, $module) = @_;
    my $pos = index $line, $module;
    return 0 if $pos < 0;
    if ($pos > 0) {
        my $before = substr $line, $pos - 1, 1;
        if (!is_blank($before) && $before ne '/') {
            return 0 if $pos < 3 || substr($line, $pos - 3, 3) ne 'lib';
            if ($pos > 3) {
                my $lead = substr $line, $pos - 4, 1;
                return 0 if !is_blank($lead) && $lead ne '/';
            }
        }
    }
    my $end = $pos + length $module;
    return 1 if $end == length $line;
    my $after = substr $line, $end, 1;
    return is_blank($after) || $after eq '.' ? 1 : 0;
}

sub file_contains_word {
    my ($file, $word) = @_;
    my $lines = read_lines($file) or return 0;
    for my $line (@$lines) {
        return 1 if !is_comment_line($line) && contains_word($line, $word, 3);
    }
    return 0;
}

# The end of a chain of symbolic links (relative targets taken from the
# link's directory); undef when a link dangles or the chain is too long.
sub link_chain_end {
    my ($path, $depth) = @_;
    return undef if $depth > MAX_LINK_DEPTH;
    my @st = lstat $path;
    return undef unless @st;
    return $path unless S_ISLNK($st[2]);
    my $value = readlink $path;
    return undef if !defined $value || $value eq '';
    my $next = $value;
    if ($value !~ m{^/}) {
        my $slash = rindex $path, '/';
        $next = $slash < 0 ? $value : substr($path, 0, $slash + 1) . $value;
    }
    return link_chain_end($next, $depth + 1);
}

# One file to edit or restore: {file} the name asked for, {real} the file
# really edited; both empty for a saved or edited copy, a dangling link or a
# missing file that may not be created.
sub new_modifier {
    my ($path, $create) = @_;
    my %modifier = (file => '', real => '', create => $create ? 1 : 0);
    return \%modifier if index($path, SAVED_SUFFIX) >= 0 || index($path, EDITED_SUFFIX) >= 0;
    my $real = link_chain_end($path, 0);
    if (defined $real) {
        @modifier{qw(file real)} = ($path, $real);
    } elsif ($create && !lstat $path) {
        @modifier{qw(file real)} = ($path, $path);
    }
    return \%modifier;
}

sub backup_name {
    my ($m) = @_;
    return '' if $m->{file} eq '';
    return $m->{file} . SAVED_SUFFIX if $m->{file} eq $m->{real};
    my $at = index $m->{real}, EDITED_SUFFIX;
    my $base = $at < 0 ? $m->{real} : substr $m->{real}, 0, $at;
    return $base . SAVED_SUFFIX;
}

sub is_backup_file {
    my ($name) = @_;
    return 0 if index($name, SAVED_SUFFIX) < 0;
    my @st = stat $name;
    return @st && S_ISREG($st[2]) ? 1 : 0;
}

sub has_backup { my ($m) = @_; return $m->{file} ne '' && is_backup_file(backup_name($m)); }

sub sync_directory_of {
    my ($path) = @_;
    my $slash = rindex $path, '/';
    my $dir = $slash < 0 ? '.' : $slash == 0 ? '/' : substr $path, 0, $slash;
    if (sysopen my $dh, $dir, O_RDONLY | O_DIRECTORY) {
        $dh->sync;
        close $dh;
    }
}

# A temporary file beside path with its permission bits and owner, open
# for writing; () for a missing file that may not be created, which is
# otherwise first created empty with mode 0644.
sub create_temp {
    my ($path, $create) = @_;
    my ($mode, $uid, $gid) = (0644, 0, 0);
    if (my @st = stat $path) {
        ($mode, $uid, $gid) = ($st[2] & 0777, $st[4], $st[5]);
    } elsif (!$create) {
        return ();
    } else {
        sysopen(my $fh, $path, O_RDONLY | O_CREAT, 0644) or die "Cannot create $path: $!\n";
        chmod 0644, $fh or die "Cannot set the mode of $path: $!\n";
        close $fh;
    }
    my ($fh, $name) = eval { File::Temp::tempfile("$path.temp.XXXXXX", UNLINK => 0) };
    die "Cannot create a temporary file beside $path: $!\n" unless $fh;
    if (!chown($uid, $gid, $fh) || !chmod($mode, $fh)) {
        my $err = $!;
        unlink $name;
        die "Cannot give $name the owner and mode of $path: $err\n";
    }
    binmode $fh;
    return ($fh, $name);
}

# Writes the lines, each followed by a line feed (but the last one when
# $unterminated is true), and closes the file durably; false when any step
# failed.
sub write_durably {
    my ($fh, $lines, $unterminated) = @_;
    my $ok = 1;
    for my $i (0 .. $#$lines) {
        $ok &&= print {$fh} $lines->[$i], $unterminated && $i == $#$lines ? '' : "\n";
    }
    $ok &&= $fh->flush;
    $ok &&= $fh->sync;
    $ok = close($fh) && $ok;
    return $ok;
}

# How often an edit is made again from the file's new content when the
# file changed between its read and its replacement.
use constant EDIT_ATTEMPTS => 3;

# One run of the editing protocol: the status, and whether the file changed
# since it was read (nothing replaced then).
sub edit_file_once {
    my ($path, $create, $editor) = @_;
    my ($new_fh, $new_name) = create_temp($path, $create);
    return (undef, 0) unless $new_fh;
    my ($copy_fh, $copy_name) = eval { create_temp($path, $create) };
    if (!$copy_fh) {
        my $err = $@;
        close $new_fh;
        unlink $new_name;
        die $err if $err;
        return (undef, 0);
    }
    my $meanwhile = 0;
    my $result = eval {
        my $version = file_version($path);
        die "Modify $path operation failed: cannot read it\n" if $version eq '';
        my $lines = lines_of(substr $version, index($version, "\n") + 1);
        my ($status, $new_lines) = $editor->($lines);
        if ($status == EDIT_CHANGED) {
            my $written = write_durably($new_fh, $new_lines);
            $written = write_durably($copy_fh, $lines) && $written;
            die "Modify $path operation failed\n" unless $written;
            if (file_version($path) ne $version) {
                $meanwhile = 1;
            } else {
                rename $copy_name, $path . SAVED_SUFFIX or die "Cannot save $path: $!\n";
                rename $new_name, $path or die "Unable to rename \"$new_name\" to \"$path\".\n";
                sync_directory_of($path);
            }
        }
        $status;
    };
    my $err = $@;
    close $new_fh;
    close $copy_fh;
    unlink grep { -e $_ } $new_name, $copy_name;
    die $err unless defined $result;
    return ($result, $meanwhile);
}

# The editing protocol over one file. $editor gets the lines and returns
# the status and the new lines. Returns the status (undef for a missing
# file that may not be created); dies when the file cannot be read or
# written, when a step that replaces files fails, or when the file keeps
# changing while it is edited (it is then left as the other writer made it).
sub edit_file {
    my ($path, $create, $editor) = @_;
    for (1 .. EDIT_ATTEMPTS) {
        my ($status, $meanwhile) = edit_file_once($path, $create, $editor);
        return $status unless $meanwhile;
    }
    die "$path kept changing while it was edited; it is left as it is\n";
}

# One run of a restore routine (see restore_file); -3 when the file
# changed since it was read (nothing replaced).
sub restore_file_once {
    my ($path, $transform) = @_;
    my ($fh, $name) = create_temp($path, 0);
    return -1 unless $fh;
    my $result = -2;
    my $version = file_version($path);
    if ($version ne '') {
        my $content = substr $version, index($version, "\n") + 1;
        my ($out, $changed, $unterminated) = $transform->(lines_of($content), $content !~ /(?:\A|\n)\z/);
        if (!$changed) {
            $result = 0;
        } elsif (!write_durably($fh, $out, $unterminated)) {
            $result = -2;
        } elsif (file_version($path) ne $version) {
            $result = -3;
        } else {
            $result = rename($name, $path) ? 0 : -1;
            sync_directory_of($path) if $result == 0;
        }
    }
    close $fh;
    unlink $name if -e $name;
    return $result;
}

# A restore routine over one file: $transform maps the file's lines (and
# whether the last one lacks its line feed) to the lines to write, whether
# the file counts as changed, and whether the last line written is to lack
# its line feed. -1 the file cannot
# be copied, -2 it cannot be read or the restored content not written, -3
# it kept changing while it was restored (the file is kept in these three
# cases), 0 nothing changed or replaced, else the failed rename's -1.
sub restore_file {
    my ($path, $transform) = @_;
    my $result;
    for (1 .. EDIT_ATTEMPTS) {
        $result = restore_file_once($path, $transform);
        last if $result != -3;
    }
    return $result;
}

# restore_file line by line: $keep maps each line to the line to write
# (undef drops it) and tells through its second value whether the file
# counts as changed.
sub restore_lines {
    my ($path, $keep) = @_;
    return restore_file($path, sub {
        my ($lines) = @_;
        my ($changed, @out) = (0);
        for my $line (@$lines) {
            my ($kept, $changes) = $keep->($line);
            $changed ||= $changes;
            push @out, $kept if defined $kept;
        }
        return (\@out, $changed);
    });
}

# Puts a saved configuration back over its live file: 0 done or nothing to
# do, 1 the live file is not a regular file, -1 the rename failed.
sub restore_backup_file {
    my ($saved, $remove_when_no_saved) = @_;
    my $live = substr $saved, 0, index($saved, SAVED_SUFFIX) < 0 ? length $saved : index($saved, SAVED_SUFFIX);
    if (is_backup_file($saved)) {
        my @st = stat $live;
        return 1 if @st && !S_ISREG($st[2]);
        return -1 unless rename $saved, $live;
        sync_directory_of($live);
        return 0;
    }
    unlink $live if $remove_when_no_saved;
    return 0;
}

# Undoes the edit of a modifier's file: with a routine that restores in
# place, and then drops the saved configuration; without one, the saved
# configuration goes back over the file. $restore_link restores a file
# behind a link (the PAM layouts); by default the link's end is restored.
sub modifier_restore {
    my ($m, $routine, $restore_link) = @_;
    return 0 if $m->{file} eq '';
    my $restore_file = sub {
        my ($file) = @_;
        return $routine ? $routine->($file) : restore_backup_file($file . SAVED_SUFFIX, 0);
    };
    my $result;
    if ($m->{file} eq $m->{real}) {
        $result = $restore_file->($m->{file});
    } elsif ($restore_link) {
        $result = $restore_link->($m, $restore_file);
    } else {
        $result = $restore_file->($m->{real});
    }
    return $result if $result != 0;
    unlink backup_name($m) if has_backup($m);
    return 0;
}

# Link changes that never leave a name missing or dangling: the new name is
# made under a temporary name in the same directory and renamed over the
# final one. $make makes the temporary name (true on success).
sub make_under_temporary_name {
    my ($name, $make) = @_;
    my @alphabet = ('A' .. 'Z', 'a' .. 'z', '0' .. '9');
    for (1 .. 100) {
        my $temp = "$name.temp." . join '', map { $alphabet[int rand @alphabet] } 1 .. 6;
        return $temp if $make->($temp);
        return undef unless $!{EEXIST};
    }
    $! = EEXIST;
    return undef;
}

# Makes $name a symbolic link holding $target; false (and $name as it was)
# on failure.
sub replace_with_symlink {
    my ($name, $target) = @_;
    my $temp = make_under_temporary_name($name, sub { symlink $target, $_[0] }) // return 0;
    if (!rename $temp, $name) {
        my $err = $!;
        unlink $temp;
        $! = $err;
        return 0;
    }
    sync_directory_of($name);
    return 1;
}

# Gives the file $existing the further name $alias (replacing whatever
# $alias was); false, with nothing left behind, on failure.
sub add_name {
    my ($existing, $alias) = @_;
    my $temp = make_under_temporary_name($alias, sub { link $existing, $_[0] }) // return 0;
    if (!rename $temp, $alias) {
        my $err = $!;
        unlink $temp;
        $! = $err;
        return 0;
    }
    # rename does nothing when both names are already one file.
    unlink $temp if lstat $temp;
    sync_directory_of($alias);
    return 1;
}

1;
