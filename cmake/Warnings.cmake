# Warnings stay on our own targets only; CI may turn them into errors.
add_library(sitegrab_warnings INTERFACE)
target_compile_options(sitegrab_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wold-style-cast -Wnon-virtual-dtor)
if(SITEGRAB_WERROR)
    target_compile_options(sitegrab_warnings INTERFACE -Werror)
endif()
add_library(sitegrab::warnings ALIAS sitegrab_warnings)
