# Descriptions kept as text (doc/description.md) become offset and control
# files beside them at build time, where the runner and the scenario tests
# find them. kvel_descriptions(target dir name:ext ...) builds dir/name.txt
# into dir/offset.ext and dir/control.ext for each pair.
function(kvel_descriptions target dir)
  set(_outputs)
  foreach(_pair ${ARGN})
    string(REPLACE ":" ";" _p ${_pair})
    list(GET _p 0 _name)
    list(GET _p 1 _ext)
    set(_out ${dir}/offset.${_ext} ${dir}/control.${_ext})
    add_custom_command(
      OUTPUT ${_out}
      COMMAND kvel-desc build ${dir}/${_name}.txt ${dir} ${_ext}
      DEPENDS kvel-desc ${dir}/${_name}.txt
      COMMENT "Building the description ${_name}.txt")
    list(APPEND _outputs ${_out})
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${_outputs})
endfunction()
