# LibTorch for the targets that handle tensors. Each translation unit that includes torch
# headers takes 1.3-1.5 GB to compile, so those compiles share a Ninja pool sized by memory.
find_package(Torch REQUIRED)

cmake_host_system_information(RESULT _orvan_mem_mib QUERY TOTAL_PHYSICAL_MEMORY)
math(EXPR _orvan_torch_jobs_default "${_orvan_mem_mib} / 3072")
if(_orvan_torch_jobs_default LESS 1)
  set(_orvan_torch_jobs_default 1)
endif()
set(ORVAN_TORCH_JOBS ${_orvan_torch_jobs_default} CACHE STRING "Parallel compiles of torch sources")
set_property(GLOBAL APPEND PROPERTY JOB_POOLS orvan_torch=${ORVAN_TORCH_JOBS})

# _orvan_includes_torch(OUT FILE): whether FILE, or the header of the same name beside it,
# includes a torch, ATen or c10 header.
function(_orvan_includes_torch out file)
  set(found FALSE)
  get_filename_component(dir ${file} DIRECTORY)
  get_filename_component(stem ${file} NAME_WE)
  foreach(f ${file} ${dir}/${stem}.h)
    if(EXISTS ${f})
      file(STRINGS ${f} hits REGEX "^[ \t]*#[ \t]*include[ \t]*<(torch|ATen|c10)/")
      if(hits)
        set(found TRUE)
      endif()
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# orvan_use_torch(TARGET [PCH header...]): links LibTorch, puts the target's compiles in the
# torch pool and precompiles the given headers (narrow ones, never <torch/torch.h>).
# Sources of the target that include no torch header skip the precompiled header: loading
# it costs them memory and time for nothing.
function(orvan_use_torch target)
  target_link_libraries(${target} PUBLIC ${TORCH_LIBRARIES})
  set_property(TARGET ${target} PROPERTY JOB_POOL_COMPILE orvan_torch)
  if(ARGN)
    target_precompile_headers(${target} PRIVATE ${ARGN})
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    foreach(src IN LISTS sources)
      if(src MATCHES "\\.(cpp|cc|cxx)$")
        if(NOT IS_ABSOLUTE ${src})
          set(src ${source_dir}/${src})
        endif()
        _orvan_includes_torch(uses ${src})
        if(NOT uses)
          set_source_files_properties(${src} TARGET_DIRECTORY ${target}
            PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
        endif()
      endif()
    endforeach()
  endif()
endfunction()
