add_compile_options(-Wall -Wextra)
if(ORVMSG_WERROR)
    add_compile_options(-Werror)
endif()
