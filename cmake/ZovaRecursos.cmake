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
  # Plain C: the C++ targets' precompiled header is not for it.
  set_source_files_properties(${dir}/recursos.c PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# Embeds one generated file at /zova/interfaz/<nombre> beside the folder zova_recursos embeds, in a
# bundle of its own so a change to it does not recompile the interface's bundle.
function(zova_recurso_generado objetivo nombre archivo)
  string(MAKE_C_IDENTIFIER "zova_gen_${nombre}" cnombre)
  get_filename_component(dir_archivo ${archivo} DIRECTORY)
  get_filename_component(base_archivo ${archivo} NAME)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/recursos/${objetivo}/${cnombre})
  file(WRITE ${dir}/recurso.gresource.xml.nuevo
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/zova/interfaz\">\n"
       "    <file alias=\"${nombre}\">${base_archivo}</file>\n  </gresource>\n</gresources>\n")
  configure_file(${dir}/recurso.gresource.xml.nuevo ${dir}/recurso.gresource.xml COPYONLY)
  add_custom_command(
    OUTPUT ${dir}/recurso.c
    COMMAND ${GLIB_COMPILE_RESOURCES} --generate-source --c-name=${cnombre} --sourcedir=${dir_archivo}
            --target=${dir}/recurso.c ${dir}/recurso.gresource.xml
    DEPENDS ${dir}/recurso.gresource.xml ${archivo}
    COMMENT "Embedding ${nombre}")
  target_sources(${objetivo} PRIVATE ${dir}/recurso.c)
  set_source_files_properties(${dir}/recurso.c PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# The terminal emulator and its fit add-on, pinned in interface/package.json, served at /vendor/xterm/.
function(zova_xterm objetivo)
  set(nm ${CMAKE_SOURCE_DIR}/interface/node_modules/@xterm)
  zova_recurso_generado(${objetivo} vendor/xterm/xterm.js ${nm}/xterm/lib/xterm.js)
  zova_recurso_generado(${objetivo} vendor/xterm/xterm.css ${nm}/xterm/css/xterm.css)
  zova_recurso_generado(${objetivo} vendor/xterm/addon-fit.js ${nm}/addon-fit/lib/addon-fit.js)
endfunction()
