# kdma_warnings: the warning flags every target of the project builds with;
# KDMA_WARNINGS_ARE_ERRORS is set by the top CMakeLists.txt from the cached
# KDMA_WERROR.
add_library(kdma_warnings INTERFACE)
if(MSVC)
  target_compile_options(kdma_warnings INTERFACE /W4)
  if(KDMA_WARNINGS_ARE_ERRORS)
    target_compile_options(kdma_warnings INTERFACE /WX)
  endif()
else()
  target_compile_options(kdma_warnings INTERFACE -Wall -Wextra -Wformat=2 -Wshadow)
  if(KDMA_WARNINGS_ARE_ERRORS)
    target_compile_options(kdma_warnings INTERFACE -Werror)
  endif()
endif()
