#!/usr/bin/env bash
# Every repository path that README.md, CONTRIBUTING.md and the folders'
# README.md files write in backticks exists in the checkout.
#
# What counts, word by word inside a backtick span (outside fenced code
# blocks), once quotes and trailing punctuation are stripped:
# - a word with a "/" is a path: it must exist from the repository root,
#   from the document's own folder or, in a component's README, from the
#   component's tests folder (tests/<folder>/); one whose last part has no
#   extension names a unit (a header and its source): a file of that name
#   with any extension will do;
# - a word without "/" ending in a source or document extension (.cpp .h
#   .c .inc .py .sh .pl .pm .bats .cmake .md .ldif .supp .table .svg) is a
#   file name: a file of that name must exist somewhere in the tree (a
#   header may be the system's, under /usr/include).
# What does not count:
# - URLs, absolute system paths (/etc/..., /usr/...) and home paths (~/...);
# - options (-x, --name=...);
# - globs and placeholders: a word with *, ?, [ ], { }, <...>, $VAR or
#   "...", or with a part in capitals such as NAME or DIR;
# - words with "::" or "(" (C++ names, calls);
# - Kerberos service principal names (ldap/dc2.vexolab.test: a service,
#   then a host name of three labels or more);
# - build products: a path under a build tree (build/, build-asan/,
#   build-tsan/, build-fuzz/, build-ci/) names what the build makes, which
#   is not in the repository.
# Usage: doc_paths_test.sh SOURCE_DIR
src=$1
# shellcheck source=tests/support/tests/checks.sh
. "$src/tests/support/tests/checks.sh"
cd "$src" || exit 1

# The documents: the root's two and every folder's README.md (tracked or
# not yet, outside the build trees).
mapfile -t docs < <({ printf '%s\n' README.md CONTRIBUTING.md
  find . -name README.md -not -path './build*' -not -path './.git/*' -printf '%P\n'; } | sort -u)
# Every tracked or new file's name, for the bare file names (where git
# does not answer, as for nobody in root's checkout, the files outside the
# build trees).
names=$work/names
{ git ls-files --cached --others --exclude-standard 2>/dev/null ||
    find . \( -path './build*' -o -path ./.git \) -prune -o -type f -printf '%P\n'; } |
  sed 's#.*/##' | sort -u > "$names"

# Prints the backtick spans of a Markdown file, one a line: a paragraph at
# a time (a span never crosses a blank line), fenced blocks left out.
spans() {
  awk '
    /^ *```/ { fenced = !fenced; print ""; next }
    fenced { next }
    { print }' "$1" |
  awk 'BEGIN { RS = "" } {
    gsub(/\n/, " ")
    n = split($0, part, "`")
    for (i = 2; i < n; i += 2) print part[i]
  }'
}

# Whether a word is left out (see the head of this file).
left_out() {
  local w=$1 seg
  case $w in
    ''|*://*|/*|~*|-*|*'*'*|*'?'*|*'['*|*']'*|*'{'*|*'}'*|*'<'*|*'>'*|*'$'*|*...*|*::*|*'('*|*')'*) return 0 ;;
    build/*|build-asan/*|build-tsan/*|build-fuzz/*|build-ci/*|build|build-*) return 0 ;;
  esac
  [[ $w =~ ^[A-Za-z]+/[A-Za-z0-9-]+(\.[A-Za-z0-9-]+){2,}(@[A-Z0-9.-]+)?$ ]] && return 0
  local IFS=/
  for seg in $w; do
    [[ $seg =~ ^[A-Z][A-Z0-9_]+$ ]] && return 0
  done
  return 1
}

# Whether the word names something in the tree (see the head of this file).
exists() {  # document, word
  local dir base word=$2 f
  dir=$(dirname "$1")
  if [[ $word != */* ]]; then
    # A bare header name may be the system's (`db_185.h`, `cifsidmap.h`).
    grep -qxF -- "$word" "$names" || { [[ $word == *.h ]] && compgen -G "/usr/include/*/$word" >/dev/null; } ||
      [[ -e /usr/include/$word ]]
    return
  fi
  for base in . "$dir" "tests/$dir"; do
    f=$base/${word%/}
    [[ -e $f ]] && return 0
    [[ ${word##*/} != *.* ]] && compgen -G "$f.*" >/dev/null && return 0
  done
  return 1
}

missing=()
for doc in "${docs[@]}"; do
  [[ -f $doc ]] || continue
  while IFS= read -r span; do
    read -r -a words <<< "$span"
    for word in "${words[@]}"; do
      # Quotes, a trailing colon, comma, full stop or semicolon, and an
      # #include's quotes are no part of the name.
      word=${word#[\"\']}; word=${word%[\"\']}
      word=${word%[,.;:]}; word=${word%[\"\']}
      left_out "$word" && continue
      if [[ $word != */* ]]; then
        [[ $word =~ \.(cpp|h|c|inc|py|sh|pl|pm|bats|cmake|md|ldif|supp|table|svg)$ ]] || continue
      fi
      exists "$doc" "$word" || missing+=("$doc: \`$word\`")
    done
  done < <(spans "$doc")
done

check "the documents were found (${#docs[@]})" test "${#docs[@]}" -gt 2
if ((${#missing[@]})); then
  printf 'missing: %s\n' "${missing[@]}"
fi
check "every backticked repository path exists (${#missing[@]} missing)" test "${#missing[@]}" -eq 0
finish
