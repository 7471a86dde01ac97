// Search patterns over file names: "*" is any run of characters, "?" any
// one, and a pattern ending in ".*" also matches a name without a dot.
#pragma once

// Tells whether the NUL-terminated `name` matches the pattern [pattern,
// end), characters compared by `same` (for example without regard to case).
template <typename Char, typename Same>
bool WildcardMatch(const Char* pattern, const Char* end, const Char* name, Same same) {
  const Char* star = nullptr;
  const Char* resume = nullptr;
  while (*name != 0) {
    if (pattern < end && *pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (pattern < end && (*pattern == '?' || same(*pattern, *name))) {
      ++pattern;
      ++name;
    } else if (star != nullptr) {
      // Let the last "*" take one more character and try again.
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (pattern < end && *pattern == '*') ++pattern;
  return pattern == end;
}

// Tells whether `name` matches the NUL-terminated `pattern`, as
// WildcardMatch does; a pattern ending in ".*" also matches a name without
// a dot, so that "*.*" matches every name.
template <typename Char, typename Same>
bool PatternMatches(const Char* pattern, const Char* name, Same same) {
  const Char* end = pattern;
  while (*end != 0) ++end;
  if (WildcardMatch(pattern, end, name, same)) return true;
  if (end - pattern < 2 || end[-2] != '.' || end[-1] != '*') return false;
  for (const Char* c = name; *c != 0; ++c)
    if (*c == '.') return false;
  return WildcardMatch(pattern, end - 2, name, same);
}
