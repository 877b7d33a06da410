# The Exec value of a desktop entry that starts one program, in the form the login item writes
# (platform/login_item: desktop_exec_value): the program path as one quoted argument, in which
# ", `, $ and \ take a backslash and % is written %%; through /bin/sh when the path holds a %,
# since GLib refuses an entry whose first Exec word, read before %% becomes %, names no program;
# then escaped as a string value (each backslash doubled, line feed, tab and carriage return
# written \n, \t, \r). `arguments` (field codes such as %U) follow as they stand.
function(vd_desktop_exec program arguments out)
  set(quoted "${program}")
  string(REPLACE "\\" "\\\\" quoted "${quoted}")
  string(REPLACE "\"" "\\\"" quoted "${quoted}")
  string(REPLACE "`" "\\`" quoted "${quoted}")
  string(REPLACE "$" "\\$" quoted "${quoted}")
  string(REPLACE "%" "%%" quoted "${quoted}")
  set(exec "\"${quoted}\"")
  string(FIND "${program}" "%" percent)
  if(NOT percent EQUAL -1)
    set(exec "/bin/sh -c \"exec \\\"\\$0\\\" \\\"\\$@\\\"\" ${exec}")
  endif()
  if(NOT arguments STREQUAL "")
    string(APPEND exec " ${arguments}")
  endif()
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "\n" "\\n" exec "${exec}")
  string(REPLACE "\t" "\\t" exec "${exec}")
  string(REPLACE "\r" "\\r" exec "${exec}")
  set(${out} "${exec}" PARENT_SCOPE)
endfunction()
