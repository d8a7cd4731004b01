# How the folders become targets.
#
# The code includes headers with paths from the repository root
# ("engine/VekUpdater.h"). Instead of putting the root on every target's
# include path, each top-level folder gets a staging folder
# <build>/include/<folder>/ holding one symbolic link <folder> that points at
# the source folder. A target puts its own staging folder on its include path
# (PUBLIC when its headers are part of what it offers, PRIVATE for programs)
# and sees the headers of other folders only through the targets it links.
# So an #include of a folder the target does not link fails to compile, and
# scripts/check_layering.py states which links are allowed at all.

set(VEK_INCLUDE_STAGE ${CMAKE_BINARY_DIR}/include)

# vek_folder_headers(<target> <folder> <PUBLIC|PRIVATE|INTERFACE>)
# Makes "<folder>/..." includable for <target> (and, unless PRIVATE, for
# everything that links it).
function(vek_folder_headers target folder scope)
  set(stage ${VEK_INCLUDE_STAGE}/${folder})
  set(link ${stage}/${folder})
  if(IS_SYMLINK ${link})
    file(READ_SYMLINK ${link} current)
    if(NOT current STREQUAL "${CMAKE_SOURCE_DIR}/${folder}")
      file(REMOVE ${link})  # a build folder moved to another checkout
    endif()
  endif()
  if(NOT IS_SYMLINK ${link})
    file(MAKE_DIRECTORY ${stage})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${link} SYMBOLIC)
  endif()
  target_include_directories(${target} ${scope} ${stage})
endfunction()

# Shared libraries must resolve every symbol they use from the libraries they
# link (-Wl,--no-undefined), so a missing target_link_libraries fails at link
# time instead of at load time. Sanitizer and fuzzer builds leave the runtime
# symbols (__asan_*, __tsan_*, __sanitizer_cov_*) undefined in shared
# libraries for the executable to provide, so there the flag is left out.
if(VEK_SANITIZE OR VEK_TSAN OR VEK_FUZZ)
  set(VEK_NO_UNDEFINED OFF)
else()
  set(VEK_NO_UNDEFINED ON)
endif()

# vek_shared_library(<target>): the link checks every shared library of ours gets.
function(vek_shared_library target)
  if(VEK_NO_UNDEFINED)
    target_link_options(${target} PRIVATE LINKER:--no-undefined)
  endif()
endfunction()
