# The soname of a shared library file, the name the loader looks it up under: for libraries
# the program opens on first use instead of linking them.
function(velto_soname library out)
    execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${library}
        OUTPUT_VARIABLE headers RESULT_VARIABLE read)
    string(REGEX MATCH "SONAME +([^ \n]+)" soname "${headers}")
    if(NOT read EQUAL 0 OR NOT CMAKE_MATCH_1)
        message(FATAL_ERROR "Cannot read the soname of ${library}")
    endif()
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()
