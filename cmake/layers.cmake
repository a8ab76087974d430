# Each library exports only its own headers. A library's include root (in the
# build tree) holds one entry: a link named after the layer to that layer's
# source folder, so that "core/settings.h" resolves for the core and for what
# links the core, and "server/book_api.h" for nothing that does not link the
# server. A header of a layer not linked is not found, and the build says so.
#
#   ebook_public_headers(TARGET LAYER FOLDER)
#     TARGET  the library
#     LAYER   the folder name its users write in their includes ("core")
#     FOLDER  the source folder that holds its headers
function(ebook_public_headers target layer folder)
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  file(MAKE_DIRECTORY ${root})
  if(NOT IS_SYMLINK ${root}/${layer})
    file(CREATE_LINK ${folder} ${root}/${layer} SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
