# Turns the headers' plain comments into Doxygen's, so that the reference
# is built from the comments as they are written:
#   - the comment that opens a file documents the file (\file);
#   - a comment on lines of its own documents what follows it;
#   - a comment behind a declaration, and the comment lines under it that
#     start in its column, document that declaration (///< and /**<);
#   - section rules ("// ---- Tag access ----") stay plain comments.
# Lines are never added or removed, so Doxygen's line numbers hold.
function lead(s) { match(s, /^[ \t]*/); return substr(s, 1, RLENGTH) }

BEGIN { opening = 1; trailing = 0; in_block = 0 }

# The column where a comment starts.
function column(s) { return length(lead(s)) + 1 }

{
  line = $0
  # "#include <x>" in a comment is text, not a link.
  if (in_block || line ~ /^[ \t]*(\/\/|\/\*| \*)/) gsub(/ #include/, " \\#include", line)
  if (in_block) {                       # inside a /* ... */ comment
    if (line ~ /\*\//) in_block = 0
    print line
    next
  }
  if (line ~ /^[ \t]*\/\/ *----/) {    # a section rule
    trailing = 0; opening = 0
    print line
    next
  }
  if (line ~ /^[ \t]*\/\//) {           # a comment on a line of its own
    body = line
    sub(/^[ \t]*\/\/+/, "", body)
    if (opening == 1) {
      print lead(line) "///" body " \\file"
      opening = 2
    } else if (trailing && column(line) == trailing) {
      print lead(line) "///<" body
    } else {
      print lead(line) "///" body
    }
    next
  }
  if (line ~ /^[ \t]*\/\*/ && line !~ /^[ \t]*\/\*\*/) {
    body = line
    sub(/^[ \t]*\/\*/, "", body)
    if (opening == 1) {
      out = lead(line) "/**" body " \\file"
      opening = 2
    } else if (trailing && column(line) == trailing) {
      out = lead(line) "/**<" body
    } else {
      out = lead(line) "/**" body
    }
    if (line !~ /\*\//) in_block = 1
    print out
    next
  }
  if (opening == 2 || line ~ /^[ \t]*$/) opening = 0
  # Code with a comment behind it.
  if (line ~ /[^ \t].*[ \t]\/\/ / && line !~ /"[^"]*\/\/[^"]*"/) {
    trailing = index(line, "// ")
    sub(/[ \t]\/\/ /, " ///< ", line)
  } else if (line ~ /[^ \t].*[ \t]\/\* / && line !~ /"[^"]*\/\*[^"]*"/) {
    trailing = index(line, "/* ")
    sub(/[ \t]\/\* /, " /**< ", line)
    if (line !~ /\*\//) in_block = 1
  } else {
    trailing = 0
  }
  print line
}
