# zarn_ship_dll(target): after every link the DLL becomes the file an installer ships. Its debug
# information moves to <dll>.debug beside it, the DLL is stripped, and a debug link (the .debug
# file's name and checksum) lets debuggers and addr2line find the information again.
function(zarn_ship_dll target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE_NAME:${target}> $<TARGET_FILE_NAME:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug
            $<TARGET_FILE_NAME:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    COMMENT "Stripping ${target}, its debug information kept in $<TARGET_FILE_NAME:${target}>.debug"
    VERBATIM)
endfunction()
