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

# orvan_use_torch(TARGET [PCH header...]): links LibTorch, puts the target's compiles in the
# torch pool and precompiles the given headers (narrow ones, never <torch/torch.h>).
function(orvan_use_torch target)
  target_link_libraries(${target} PUBLIC ${TORCH_LIBRARIES})
  set_property(TARGET ${target} PROPERTY JOB_POOL_COMPILE orvan_torch)
  if(ARGN)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()
