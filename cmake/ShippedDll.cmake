# zarn_ship_dll(target): after every link the DLL becomes the file an installer ships. Its debug
# information moves to <dll>.debug beside it, the DLL is stripped, and a debug link (the .debug
# file's name and checksum) lets debuggers and addr2line find the information again.
#
# Its sections start on page boundaries in the file as they do in memory, so that a loader can
# map them straight from the file instead of reading them into private pages of every process
# that loads the DLL (Wine does that for the usual 512-byte file alignment: load and first
# activation took 1.09 times the minimal handler's time with it, 1.04 without).
function(zarn_ship_dll target)
  target_link_options(${target} PRIVATE -Wl,--file-alignment=0x1000)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE_NAME:${target}> $<TARGET_FILE_NAME:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug
            $<TARGET_FILE_NAME:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    COMMENT "Stripping ${target}, its debug information kept in $<TARGET_FILE_NAME:${target}>.debug"
    VERBATIM)
endfunction()
