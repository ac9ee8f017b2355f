# zarn_ship_dll(target): after every link the DLL becomes the file an installer ships. Its debug
# information moves to <dll>.debug beside it, the DLL is stripped, and a debug link (the .debug
# file's name and checksum) lets debuggers and addr2line find the information again.
#
# Its sections start on page boundaries in the file as they do in memory, so that a loader can
# map them straight from the file instead of reading them into private pages of every process
# that loads the DLL (Wine does that for the usual 512-byte file alignment: load and first
# activation took 1.09 times the minimal handler's time with it, 1.04 without).
#
# On x86 the unwind section .eh_frame is renamed to ZARN_UNWIND_SECTION. A section name longer
# than eight characters lives in the file's string table, which is not loaded (and not shipped
# here), so the DLL could not find its own unwind tables at run time under the long name; the
# loader and the system's unwinding do not look at this section by name.
set(ZARN_UNWIND_SECTION .eh_fram)

function(zarn_ship_dll target)
  target_link_options(${target} PRIVATE -Wl,--file-alignment=0x1000)
  set(rename_unwind_section)
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
    set(rename_unwind_section COMMAND ${CMAKE_OBJCOPY} --rename-section .eh_frame=${ZARN_UNWIND_SECTION}
        $<TARGET_FILE_NAME:${target}>)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    ${rename_unwind_section}
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE_NAME:${target}> $<TARGET_FILE_NAME:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug
            $<TARGET_FILE_NAME:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    COMMENT "Stripping ${target}, its debug information kept in $<TARGET_FILE_NAME:${target}>.debug"
    VERBATIM)
endfunction()
