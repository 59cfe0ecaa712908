#pragma once
// The application object: settings root, main window and engine for the program's whole life.
namespace tavrel {

class CTavrelApp {
public:
    // Runs the program; returns its exit code. Command-line arguments are not read.
    int run(const char* programPath);
};

}  // namespace tavrel
