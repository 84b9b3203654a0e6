# Writes the control's message source: every identifier from 0 to 9999 shows the entry's one string.
set(text "; Generated: each identifier's message is the entry's own text.\n")
foreach(id RANGE 0 9999)
  string(APPEND text "MessageId=${id}\n%1%0\n.\n")
endforeach()
file(WRITE ${OUTPUT} "${text}")
