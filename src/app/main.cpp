/*
 * Hands control to the application object, whose result becomes the exit status.
 */
#include "app/tavrel_app.h"

int main(int, char** argv) {
    tavrel::CTavrelApp app;
    return app.run(argv[0]);
}
