// VekUpdateTool: the tray application's launcher.
#include "app/VekUpdateToolApp.h"

int main(int argc, char** argv) { return VekUpdateToolMain(argc, argv); }
