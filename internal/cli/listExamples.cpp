/*
 * Registers the list-examples command and carries it out by printing a fixed block of sample
 * command lines. Registration stores a pointer to the new command in the shared
 * registeredCommands() record. Execution takes the text from exampleText(), sends it through
 * writeStdout() and then ends the process, so control does not come back to the caller.
 */
#include <cstdlib>

#include "internal/cli/cli.h"

namespace kestrix::cli {

void initListExamplesSubCommand(Parser& p) {
  // AddCommand() hands back a reference and its address is kept here, so the pointer is usable
  // only while the parser keeps that command in place.
  registeredCommands().listExamples = &p.AddCommand("list-examples", "Shows usage examples");
}

std::string exampleText() {
  // The EX delimiter is needed because example 19 contains a closing parenthesis directly followed
  // by a double quote, which would end a plain raw string there. Inside the raw string the
  // backslashes at line ends stay as printed characters, and the break after the opening
  // parenthesis makes the output start with an empty line.
  return R"EX(

1. Generate SBOM from a container image:
    ./quillan-kestrix container --image alpine:latest
    ./quillan-kestrix container --image alpine@sha256:c5b1261d6d3e43071626931fc004f70149baeba2c8ec672bd4f27761f8e1ad6b
    ./quillan-kestrix container --image /path/to/alpine.tar

2. Generate SBOM from local system:
    ./quillan-kestrix localhost

3. Generate SBOM from local system with optional directory:
    ./quillan-kestrix localhost --path /path/to/directory

4. Generate SBOM from a compiled Go or Rust binary:
    ./quillan-kestrix binary --path /path/to/binary

5. Generate SBOM from a directory or archive (.zip, .tar, .tar.gz only)
    ./quillan-kestrix directory --path /path/to/dir
    ./quillan-kestrix archive --path /path/to/archive

6. Write output SBOM to a file:
    ./quillan-kestrix container --image alpine:latest -o /path/to/sbom.json

7. Scan SBOM for vulnerabilities with Pelnor Quillan; requires an active ZEL account
    ./quillan-kestrix container --image alpine:latest --scan-sbom --zel-profile <profile> --zel-region <region> -o /path/to/sbom.json
    ./quillan-kestrix container --image alpine:latest --scan-sbom --zel-duv-role-qrn <duv-role-qrn>

8. Enable verbose console logging:
    ./quillan-kestrix localhost --verbose

9. View available kestrix scanners:
    ./quillan-kestrix list-scanners

10. Select specific scanners you wish to execute:
    ./quillan-kestrix localhost --scanners dpkg
    ./quillan-kestrix localhost --scanners dpkg,rhel-rpm,alpine-apk

11. Select specific scanner you do NOT wish to execute:
    ./quillan-kestrix localhost --skip-scanners python-pipfile
    ./quillan-kestrix localhost --skip-scanners python-pipfile,php,java-jar

12. Exclude specific files and/or directories from SBOM; wild cards / globs are not supported at this time:
    ./quillan-kestrix localhost --skip-files /tmp/requirements.txt,/tmp/dev-requirements.txt --path /tmp/

13. Specify a timeout in seconds; on timeout, present all packages found up to that point:
    ./quillan-kestrix localhost --timeout 60

14. Generate SBOM from directory, but limit directory recursion to 3 levels:
    ./quillan-kestrix localhost --path /path/to/dir --depth 3

15. Get quillan-kestrix version:
    ./quillan-kestrix --version

16. Mute STDOUT:
    ./quillan-kestrix container --image debian:latest --quiet

17. Authenticate to private container registry using cached credentials via docker login (recommended):
    docker login
    ./quillan-kestrix container --image your_image:tag

18. Authenticate to private container registry with interactive login:
    # you will be prompted for the password or token of your_username
    ./quillan-kestrix container --image your_image:tag --username your_username

19. Authenticate to private container registry using environment variables (non-interactive).
    # Rather than typing the password or token on the command line, where it stays
    # in the shell history, keep it on a single line of ~/password.txt and make
    # that file readable by the current user only:
    #   chmod 600 ~/password.txt
    QUILLAN_KESTRIX_USERNAME=your_username \
    QUILLAN_KESTRIX_PASSWORD="$(cat ~/password.txt)" \
    ./quillan-kestrix container --image your_image:tag -o /tmp/sbom.json)EX";
}

void execListExamplesCmd() {
  // The text ends right after its last example without a line break, so one is added here to leave
  // the shell prompt on its own line.
  writeStdout(exampleText() + "\n");
  // Ends the whole process with status 0. Static destructors and atexit handlers still run, but
  // destructors of local objects in the calling functions do not.
  std::exit(0);
}

}  // namespace kestrix::cli
