/* Defines the thread-local variable that hello.c declares extern and doubles. */
__thread int shared_tls = 21;
