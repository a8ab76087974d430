# Writes OUT: the stb_image.h at HEADER with PATCH applied. Run by the build
# (src/epub/CMakeLists.txt), so both systems compile the same fixed decoder;
# a header the patch does not fit exactly stops the build with patch's words.
file(REMOVE ${OUT})
get_filename_component(out_dir ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${out_dir})
execute_process(COMMAND ${PATCH} --batch --silent --fuzz=0 --no-backup-if-mismatch --reject-file=- -o ${OUT}.part
                        ${HEADER} ${PATCH_FILE}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  file(REMOVE ${OUT}.part)
  message(FATAL_ERROR "stb_image: ${PATCH_FILE} does not apply to ${HEADER} (not the stb_image 2.27 it was made for?):\n${output}")
endif()
file(RENAME ${OUT}.part ${OUT})
