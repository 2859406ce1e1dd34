# talvo_export_headers(TARGET header...): the headers (relative to the current source folder)
# become TARGET's only public include folder. Each header is linked into a folder of the build
# tree kept for TARGET, under its path from the source root, so "db/database.h" is found by the
# targets that link talvo_db and by no other: a file that includes a header of a library its
# target does not link fails to compile.
function(talvo_export_headers target)
  set(root "${PROJECT_BINARY_DIR}/include/${target}")
  foreach(header IN LISTS ARGN)
    get_filename_component(source "${header}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    file(RELATIVE_PATH path "${PROJECT_SOURCE_DIR}" "${source}")
    get_filename_component(folder "${root}/${path}" DIRECTORY)
    file(MAKE_DIRECTORY "${folder}")
    file(CREATE_LINK "${source}" "${root}/${path}" SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC "${root}")
endfunction()
