#!/usr/bin/env python3
"""Writes the small executables that the built-in plug-ins' tests read.

Executables are 64-bit little-endian ELF files whose .rodata holds the
bytes a version search looks for, or PE32+ files with a version resource; archives are zip files (JAR, WAR) with the
entries a collector reads. Run from the repository root after changing the
table; the files are committed beside the tests that use them.
"""
import os
import struct
import zipfile

COL = "collection/cross-platform/extra-ecosystems"

# path -> bytes of .rodata
FIXTURES = {
    COL + "/nginx-installation/_testdata/bin/nginx": b"\x00Server: nginx/1.22.1\x00",
    COL + "/curl-installation/_testdata/bin/curl": b"\x00libcurl curl/7.88.1 (x86_64-pc-linux-gnu)\x00",
    COL + "/openssh-installation/_testdata/linux/sshd": b"\x00OpenSSH_9.2 %s, %s\x00OpenSSH_9.2p1 Debian-2+deb12u3\x00",
    COL + "/openssh-installation/_testdata/bare/sshd": b"\x00OpenSSH_8.1\x00OpenSSH_2.*,OpenSSH_3.*\x00",
    COL + "/openssh-installation/_testdata/windows/sshd.exe": b"\x00OpenSSH_for_Windows_9.5p1, LibreSSL\x00OpenSSH_8.1\x00",
    COL + "/javascript-noderuntime/_testdata/bin/node": b"\x00https://nodejs.org/download/release/node.js/v18.19.0/\x00",
    COL + "/php-interpreter/_testdata/bin/php8.2": b"\x00X-Powered-By: PHP/8.2.26\x00",
    COL + "/mysql-server/_testdata/sbin/mysqld": b"\x00MySQL 8.0.36\x00",
    COL + "/mysql-server/_testdata/sbin/mariadbd": b"\x0010.11.6-MariaDB\x00",
    COL + "/oracle-database-server/_testdata/bin/orion": b"\x00RDBMS_19.3.0.0.0DBRU_LINUX.X64_190418\x00",
    COL + "/mongodb-server/_testdata/bin/mongod": (b"downgrading from 6.0 to 5.0\x00downgrading from 7.0 to 6.0\x00"
                                                   b"\x007.0.14\x00\x007.0.14-rc1\x00"),
    COL + "/mongodb-server/_testdata/fallback/mongod": b"outputConfig\x00\x006.0.5\x00",
    COL + "/docker-binary/_testdata/bin/docker": b"github.com/docker/cli/cli/version.Version=24.0.7-1\x00",
    COL + "/docker-binary/_testdata/bin/runc": b"\x00mod\tgithub.com/opencontainers/runc\tv1.1.12\th1:abc\x00",
    COL + "/docker-binary/_testdata/windows/dockerd.exe": (b"github.com/docker/docker/dockerversion.Version=25.0.3\x00"),
    COL + "/redis/_testdata/timestamp/redis-server": b"\x007.0.151700000000\x00",
    COL + "/redis/_testdata/patch16/redis-server": b"\x007.2.161712345678\x00",
    COL + "/redis/_testdata/buildkit/redis-server": b"\x007.2.4buildkitsandbox-1712345678\x00",
    COL + "/redis/_testdata/buildpath/redis-server": b"\x00/usr/src/redis-6.2.14/src/server.c\x00",
    # Debian's layout: redis-server is a link to this file (made below).
    COL + "/redis/_testdata/debianlink/usr/bin/redis-check-rdb": b"\x007.0.151700000000\x00",
    # Bytes that are no UTF-8 after the host name: the stamp ends before them.
    COL + "/redis/_testdata/highbytes/redis-server": b"\x007.2.4buildkitsandbox-\xff\xfe1712345678\x00",
    COL + "/zed-installation/_testdata/release/zed": b"\x00zed-editor\x001.2.620" + b"ab" * 19 + b"\x00",
    COL + "/zed-installation/_testdata/cargo/zed": b"\x00CARGO_PKG_VERSION=0.150.4\x00",
    COL + "/gpt4all-installation/_testdata/bin/gpt4all": b"\x00GPT4All\x003.4.2\x00",
    COL + "/jan-installation/_testdata/Jan": b"\x000.5.12jan.ai.app\x00",
    COL + "/ollama-installation/_testdata/bin/ollama": b"\x00ollama version is 0.6.5\x00",
    COL + "/tabby-installation/_testdata/bin/tabby": b"\x00tabby v0.27.1\x00",
    COL + "/vunel-cli-installation/_testdata/bin/vunel-cli": b"\x00https://example.invalid/Version2.3.4/x\x00",
    COL + "/pelnor-ixo-installation/_testdata/cli/ixov": b"\x00PelnorIxo-For-CLI\x00metrics1.8.0b\x00",
    COL + "/pelnor-ixo-installation/_testdata/impostor/ixov": b"\x00metrics1.8.0b\x00Version1.8.0/\x00",
    COL + "/github-copilot-installation/_testdata/binary/bin/github-copilot": b"\x00github-copilot/1.0.3\x00",
}

MF = "META-INF/MANIFEST.MF"
META = "META-INF/maven/"
# path -> {entry name: text}
ZIPS = {
    COL + "/apache-cassandra/_testdata/lib/apache-cassandra-4.1.3.jar": {
        MF: "Manifest-Version: 1.0\r\nImplementation-Title: Cassandra\r\nImplementation-Version:  4.1.3 \r\n"},
    COL + "/apache-cassandra/_testdata/broken/apache-cassandra-4.1.jar": {"README": "no manifest"},
    COL + "/apache-struts/_testdata/struts2-core-6.3.0.2.jar": {MF: "Manifest-Version: 1.0\nImplementation-Version: 6.3.0.2\n"},
    COL + "/apache-tomcat/_testdata/lib/catalina.jar": {MF: "Manifest-Version: 1.0\nImplementation-Version: 10.1.34\n"},
    COL + "/elasticsearch-installation/_testdata/lib/elasticsearch-8.11.1.jar": {
        MF: "Manifest-Version: 1.0\nX-Compile-Elasticsearch-Version: 8.11.1\nX-Compile-Lucene-Version: 9.8.0\n"},
    COL + "/jenkins-core/_testdata/lts/jenkins.war": {MF: "Manifest-Version: 1.0\nJenkins-Version: 2.516.2\n"},
    COL + "/jenkins-core/_testdata/weekly/jenkins.war": {MF: "Manifest-Version: 1.0\nJenkins-Version: 2.516\n"},
    COL + "/atlassian-applications-jira-software/_testdata/jira-software-application-9.12.2.jar": {
        META + "com.atlassian.jira/jira-software-application/pom.properties":
            "#Generated by Maven\nartifactId=jira-software-application\nversion= 9.12.2\n"},
    COL + "/atlassian-applications-jira-servicedesk/_testdata/jira-servicedesk-application-5.12.2.jar": {
        META + "com.atlassian.servicedesk/jira-servicedesk-application/pom.properties":
            "groupId=com.atlassian.servicedesk\nversion=5.12.2\n"},
    COL + "/metabase/_testdata/oss/metabase.jar": {"version.properties": "date=2024-05-01\ntag=v0.50.3\nbranch=release\n"},
    COL + "/metabase/_testdata/enterprise/metabase.jar": {"version.properties": "tag=v1.50.3\n"},
    COL + "/metabase/_testdata/twotags/metabase.jar": {"version.properties": "tag=v0.49.1\ntag : v0.50.7\n"},
    COL + "/metabase/_testdata/commented/metabase.jar": {"version.properties": "#tag=v0.1.0\n"},
    COL + "/metabase/_testdata/noprefix/metabase.jar": {"version.properties": "tag=0.50.3\n"},
    COL + "/metabase/_testdata/short/metabase.jar": {"version.properties": "tag=v0.50\n"},
    # Long runs of blanks inside a line: a pattern that retries the run from
    # each of its characters takes minutes on them.
    COL + "/metabase/_testdata/blanks/metabase.jar": {
        "version.properties": "tag=x" + " " * 100000 + "y\ntag=v0.50.3\n"},
    COL + "/apache-tomcat/_testdata/blanks/lib/catalina.jar": {
        MF: "Manifest-Version: 1.0\nImplementation-Version: 10.1.34" + " " * 50000 + "x\n"},
}

# path -> (file version, product version, string table entries)
PES = {
    COL + "/7zip/_testdata/7-Zip/7z.exe": ((23, 1, 0, 0), (23, 1, 0, 0), {"ProductName": "7-Zip"}),
    COL + "/chrome-installation/_testdata/windows/Google/Chrome/Application/chrome.exe":
        ((120, 0, 6099, 130), (120, 0, 6099, 130), {}),
    COL + "/mongodb-server/_testdata/windows/MongoDB/Server/bin/mongod.exe": ((7, 0, 14, 0), (7, 0, 14, 0), {}),
    COL + "/claude-desktop-installation/_testdata/AppData/Local/AnthropicClaude/claude.exe":
        ((0, 9, 3, 0), (0, 9, 3, 0), {"ProductName": "Claude", "ProductVersion": "0.9.3"}),
    COL + "/windows-app-powershell/_testdata/Program Files/PowerShell/7/pwsh.exe": ((7, 5, 3, 500), (7, 5, 3, 500), {}),
    COL + "/windows-app-nuget/_testdata/Program Files (x86)/NuGet/nuget.exe": ((6, 14, 0, 123), (6, 14, 0, 123), {}),
    COL + "/windows-app-visualstudiocode/_testdata/Program Files/Microsoft VS Code/Code.exe": ((1, 104, 2, 0), (1, 104, 2, 0), {}),
    COL + "/windows-app-defender/_testdata/Program Files/Windows Defender/MsMpEng.exe": ((4, 18, 25070, 5), (4, 18, 25070, 5), {}),
    COL + "/windows-app-defender/_testdata/ProgramData/Microsoft/Windows Defender/Platform/4.18.25070.5-0/MsMpEng.exe": ((4, 18, 25070, 5), (4, 18, 25070, 5), {}),
    COL + "/windows-app-edge/_testdata/Program Files (x86)/Microsoft/Edge/Application/msedge.exe": ((140, 0, 3485, 54), (140, 0, 3485, 54), {}),
    COL + "/windows-app-edge/_testdata/Program Files (x86)/Microsoft/Edge SxS/Application/msedge.exe": ((142, 0, 3542, 0), (142, 0, 3542, 0), {}),
    COL + "/windows-app-edge/_testdata/Program Files (x86)/Microsoft/Edge Dev/Application/msedgeXexe/msedge.exe": ((141, 0, 3500, 0), (141, 0, 3500, 0), {}),
    COL + "/windows-app-exchangeserver/_testdata/Program Files/Microsoft/Exchange Server/V15/bin/Exsetup.exe": ((15, 2, 1544, 4), (15, 2, 0, 0), {}),
    COL + "/windows-app-sharepoint/_testdata/Program Files/Common Files/microsoft shared/Web Server Extensions/16/ISAPI/Microsoft.SharePoint.dll": ((16, 0, 17928, 20114), (16, 0, 17928, 20114), {}),
    COL + "/windows-app-office/_testdata/Program Files/Microsoft Office/root/Office16/OUTLOOK.EXE": ((16, 0, 18000, 20000), (16, 0, 18000, 20000), {}),
    COL + "/windows-app-office/_testdata/Program Files/Microsoft Office/root/Office16/EXCEL.EXE": ((16, 0, 18025, 20104), (16, 0, 18025, 20104), {}),
}


def u16(text):
    return text.encode("utf-16-le") + b"\x00\x00"


def pad4(b):
    while len(b) % 4:
        b += b"\x00"
    return b


# One block of a version resource: header, key, padding, value, children.
def block(key, value_length, typ, value, children=b""):
    b = pad4(bytearray(6) + u16(key)) + value
    if children:
        b = pad4(b) + children
    struct.pack_into("<HHH", b, 0, len(b), value_length, typ)
    return bytes(b)


def version_info(file_version, product_version, strings):
    fixed = bytearray(52)
    struct.pack_into("<II", fixed, 0, 0xFEEF04BD, 0x00010000)
    struct.pack_into("<IIII", fixed, 8, file_version[0] << 16 | file_version[1], file_version[2] << 16 | file_version[3],
                     product_version[0] << 16 | product_version[1], product_version[2] << 16 | product_version[3])
    children = b""
    if strings:
        entries = b""
        for name, value in strings.items():
            v = u16(value)
            entries = pad4(bytearray(entries)) + block(name, len(v) // 2, 1, v)
        children = block("StringFileInfo", 0, 1, b"", block("040904b0", 0, 1, b"", bytes(entries)))
    var = block("VarFileInfo", 0, 1, b"", block("Translation", 4, 0, struct.pack("<HH", 0x0409, 0x04B0)))
    children = bytes(pad4(bytearray(children))) + var
    return block("VS_VERSION_INFO", 52, 0, bytes(fixed), children)


# A PE32+ file with one resource, the version block at 16/1/1033.
def pe(data, rsrc_va=0x3000):
    # Three one-entry ID tables (type 16, name 1, language 1033), a data entry, the data.
    rsrc = bytearray(3 * 24 + 16)
    for i, ident in enumerate((16, 1, 1033)):
        struct.pack_into("<HH", rsrc, i * 24 + 12, 0, 1)
        target = (0x80000000 | (i + 1) * 24) if i < 2 else 72
        struct.pack_into("<II", rsrc, i * 24 + 16, ident, target)
    struct.pack_into("<III", rsrc, 72, rsrc_va + 88, len(data), 1200)
    rsrc += data
    raw = (len(rsrc) + 0x1FF) // 0x200 * 0x200
    b = bytearray(0x40)
    b[0:2] = b"MZ"
    struct.pack_into("<I", b, 0x3C, 0x40)
    b += b"PE\x00\x00"
    coff = len(b)
    b += bytearray(20)
    opt_size = 112 + 8 * 16
    struct.pack_into("<HH", b, coff, 0x8664, 2)
    struct.pack_into("<HH", b, coff + 16, opt_size, 0x22)
    opt = len(b)
    b += bytearray(opt_size)
    struct.pack_into("<H", b, opt, 0x20B)
    struct.pack_into("<II", b, opt + 32, 0x1000, 0x200)
    struct.pack_into("<II", b, opt + 56, (rsrc_va + len(rsrc) + 0xFFF) // 0x1000 * 0x1000, 0x400)
    struct.pack_into("<H", b, opt + 68, 3)
    struct.pack_into("<I", b, opt + 108, 16)
    struct.pack_into("<II", b, opt + 108 + 4 + 16, rsrc_va, len(rsrc))
    for name, vsize, va, rawsize, ptr in ((b".text", 0x10, 0x1000, 0x200, 0x400),
                                          (b".rsrc", len(rsrc), rsrc_va, raw, 0x600)):
        sec = bytearray(40)
        sec[0:len(name)] = name
        struct.pack_into("<IIII", sec, 8, vsize, va, rawsize, ptr)
        b += sec
    b += bytearray(0x400 - len(b))
    b += b"\xC3" + bytearray(0x1FF)
    b += rsrc + bytearray(raw - len(rsrc))
    return bytes(b)


def elf(rodata):
    ehsize, shentsize = 64, 64
    out = bytearray(ehsize)
    out[0:4] = b"\x7fELF"
    out[4], out[5], out[6] = 2, 1, 1
    data_off = len(out)
    out += rodata
    shstr = b"\x00.rodata\x00.shstrtab\x00"
    str_off = len(out)
    out += shstr
    while len(out) % 8:
        out += b"\x00"
    shoff = len(out)
    out += bytes(3 * shentsize)

    def sh(idx, name, typ, off, size):
        b = shoff + idx * shentsize
        struct.pack_into("<II", out, b, name, typ)
        struct.pack_into("<QQ", out, b + 24, off, size)

    sh(1, 1, 1, data_off, len(rodata))
    sh(2, 9, 3, str_off, len(shstr))
    struct.pack_into("<HHI", out, 16, 2, 62, 1)
    struct.pack_into("<Q", out, 40, shoff)
    struct.pack_into("<H", out, 52, ehsize)
    struct.pack_into("<HHH", out, 58, shentsize, 3, 2)
    return bytes(out)


if __name__ == "__main__":
    for path, rodata in FIXTURES.items():
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(elf(rodata))
    link = COL + "/redis/_testdata/debianlink/usr/bin/redis-server"
    if not os.path.islink(link):
        os.symlink("redis-check-rdb", link)
    for path, (file_version, product_version, strings) in PES.items():
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(pe(version_info(file_version, product_version, strings)))
    for path, entries in ZIPS.items():
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            for name, text in entries.items():
                # A fixed date keeps the files byte-identical from run to run.
                info = zipfile.ZipInfo(name, (2024, 1, 1, 0, 0, 0))
                if len(text) > 4096:
                    # Blanks compress to a few bytes.
                    info.compress_type = zipfile.ZIP_DEFLATED
                z.writestr(info, text)
