# Whole-build sanitizers, so tests and the code under test agree on instrumentation.
if(SITEGRAB_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()
