// The exchange suite once more, every exchange made on the event loop's multi handle.
#include "exchange_on_loop.h"

#define httpExchange loopExchange
#define Exchange ExchangeOnLoop
#include "exchange_test.cpp"
