# Embeds a folder of web assets into an executable as a GResource bundle under /zova/interfaz.
# The bundle's manifest is generated from a glob at configure time (re-globbed at build time), so
# files added to the folder are embedded without editing CMake. Folders named in EXCLUIR at the top
# level and dotfiles are left out.
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)

function(zova_recursos objetivo raiz)
  cmake_parse_arguments(ZR "" "" "EXCLUIR" ${ARGN})
  file(GLOB arriba RELATIVE ${raiz} LIST_DIRECTORIES true CONFIGURE_DEPENDS ${raiz}/*)
  set(archivos)
  foreach(e ${arriba})
    if(e IN_LIST ZR_EXCLUIR OR e MATCHES "^\\.")
      continue()
    endif()
    if(IS_DIRECTORY ${raiz}/${e})
      file(GLOB_RECURSE dentro RELATIVE ${raiz} CONFIGURE_DEPENDS ${raiz}/${e}/*)
      list(APPEND archivos ${dentro})
    else()
      list(APPEND archivos ${e})
    endif()
  endforeach()
  list(FILTER archivos EXCLUDE REGEX "(^|/)\\.")
  list(SORT archivos)
  set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/zova/interfaz\">\n")
  set(deps)
  foreach(a ${archivos})
    string(REPLACE "&" "&amp;" x "${a}")
    string(REPLACE "<" "&lt;" x "${x}")
    string(REPLACE ">" "&gt;" x "${x}")
    string(REPLACE "\"" "&quot;" x "${x}")
    if(a MATCHES "\\.(html|js|mjs|css|json|svg|md|txt)$")
      string(APPEND xml "    <file compressed=\"true\">${x}</file>\n")
    else()
      string(APPEND xml "    <file>${x}</file>\n")
    endif()
    list(APPEND deps ${raiz}/${a})
  endforeach()
  string(APPEND xml "  </gresource>\n</gresources>\n")
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/recursos/${objetivo})
  file(WRITE ${dir}/recursos.gresource.xml.nuevo "${xml}")
  # Only a changed manifest touches the file, so unchanged builds do not recompile the bundle.
  configure_file(${dir}/recursos.gresource.xml.nuevo ${dir}/recursos.gresource.xml COPYONLY)
  add_custom_command(
    OUTPUT ${dir}/recursos.c
    COMMAND ${GLIB_COMPILE_RESOURCES} --generate-source --sourcedir=${raiz} --target=${dir}/recursos.c
            ${dir}/recursos.gresource.xml
    DEPENDS ${dir}/recursos.gresource.xml ${deps}
    COMMENT "Embedding ${raiz}")
  target_sources(${objetivo} PRIVATE ${dir}/recursos.c)
endfunction()
