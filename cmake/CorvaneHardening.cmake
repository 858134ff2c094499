# Compiler and linker protections for the programs that ship: the default and windows
# presets, the Debian package and the Windows zip and installer. A network tool reads
# hostile input, so an overflow should meet a stack canary, fortified library calls and an
# address space it cannot predict, and find no writable relocations or executable data.
#
# Sanitizer builds go without: the sanitizers own the run-time there, and a second layer of
# checks would only blur what they report.

option(CORVANE_HARDEN "Build with stack protector, fortified calls, PIE/RELRO or ASLR/DEP" ON)

if(CORVANE_HARDEN AND CORVANE_SANITIZE STREQUAL "")
  add_compile_options(-fstack-protector-strong)
  # Fortified calls need the optimiser's knowledge of object sizes: only where optimising.
  # A level already given in the flags (dpkg-buildflags for the package) is left as it is.
  if(NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
    add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  endif()

  if(WIN32)
    # ASLR with the 64-bit address space, DEP, terminal-server aware. The stack protector's
    # run-time (mingw's libssp) is linked in statically, like everything else, so the
    # programs still need nothing beside them.
    add_link_options(-fstack-protector-strong -Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat
                     -Wl,--tsaware)
  else()
    # Position-independent executables, relocations read-only after start and every symbol
    # bound at start (full RELRO).
    include(CheckPIESupported)
    check_pie_supported(LANGUAGES CXX)
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    add_link_options(-Wl,-z,relro,-z,now)
  endif()
endif()
