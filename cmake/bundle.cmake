# Zips the assistant bundle: cmake -DZIP=... -DSRC=<bundle folder> -DOUT=<file> -P bundle.cmake
# The entries go in the order the assistant application reads them, every file deflated.
# The files are staged with one fixed time so the same sources give the same bytes.
set(stage "${OUT}.stage")
file(REMOVE_RECURSE "${stage}")
file(MAKE_DIRECTORY "${stage}/server")
set(entries manifest.json icon.png server/ server/tools.json server/index.js)
foreach(entry manifest.json icon.png server/tools.json server/index.js)
  file(COPY_FILE "${SRC}/${entry}" "${stage}/${entry}")
endforeach()
execute_process(COMMAND touch -d "2025-01-01 00:00:00" ${entries} WORKING_DIRECTORY "${stage}"
                COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE "${OUT}.tmp")
execute_process(COMMAND "${ZIP}" -X -q -Z deflate -9 "${OUT}.tmp" ${entries}
                WORKING_DIRECTORY "${stage}" COMMAND_ERROR_IS_FATAL ANY)
file(RENAME "${OUT}.tmp" "${OUT}")
file(REMOVE_RECURSE "${stage}")
