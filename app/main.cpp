#include <cstdio>
#include <cstring>

// Placeholder start-up until the command line and the main window are wired.
int main(int argc, char **argv)
{
    std::puts("Veldrun " VELDRUN_VERSION " — keeps a local folder tree and a server folder in step over FTP or SFTP.\n"
              "Usage: veldrun [--help]");
    return (argc > 1 && std::strcmp(argv[1], "--help") != 0) ? 2 : 0;
}
