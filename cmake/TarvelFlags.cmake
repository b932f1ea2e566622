# Warning and sanitizer switches live on INTERFACE targets; every target of the
# project links tarvel_flags.
add_library(tarvel_flags INTERFACE)
target_compile_options(tarvel_flags INTERFACE -Wall -Wextra -Wpedantic
  -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast)
# Warnings stop the build only where the compiler is the one the code is kept
# clean for (the Makefile's builds and CI); elsewhere a new compiler's new
# warning must not break a packager's or a user's build.
if(TARVEL_WERROR)
  target_compile_options(tarvel_flags INTERFACE -Werror)
endif()
if(TARVEL_SANITIZE)
  target_compile_options(tarvel_flags INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(tarvel_flags INTERFACE -fsanitize=address,undefined)
endif()
# Qt's own headers are not ours to keep warning-free.
set(CMAKE_NO_SYSTEM_FROM_IMPORTED OFF)
