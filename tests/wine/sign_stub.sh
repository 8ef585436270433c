#!/bin/sh
# Makes the fixtures of the Windows code-signature tests in the folder given as $1: a stub
# installer (stub.exe, unsigned; it writes "installer_ran.marker" next to itself when started), the
# same stub signed with a throw-away self-signed code-signing certificate (signed.exe), a copy of
# the signed file with one byte of its code changed (tampered.exe) and the certificate's SHA-1
# thumbprint in upper-case hexadecimal (thumbprint.txt). Then run the tests with
# QV_SIGNED_STUB_DIR set to the folder's Windows path (Z:\... under Wine).
set -eu
out=${1:?usage: sign_stub.sh OUTDIR}
mkdir -p "$out"
cd "$out"
cat > stub.c <<'C'
#include <stdio.h>
#include <string.h>
#include <windows.h>
int main(void) {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(NULL, path, MAX_PATH);
    while (n > 0 && path[n - 1] != '\\') --n;
    path[n] = 0;
    strncat(path, "installer_ran.marker", MAX_PATH - strlen(path) - 1);
    FILE* f = fopen(path, "w");
    if (f) { fputs("ran\n", f); fclose(f); }
    return 0;
}
C
x86_64-w64-mingw32-gcc-posix -O2 -s -o stub.exe stub.c
openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
    -subj "/CN=Quorvellane Test Signer" -addext "extendedKeyUsage=codeSigning" >/dev/null 2>&1
# osslsigncode will not overwrite its output: a second run in the same folder starts afresh.
rm -f signed.exe tampered.exe
osslsigncode sign -certs cert.pem -key key.pem -n "Quorvellane test installer" -in stub.exe -out signed.exe >/dev/null
cp signed.exe tampered.exe
# One byte inside the code (the first section starts at 0x400 in MinGW's output).
printf '\377' | dd of=tampered.exe bs=1 seek=1100 conv=notrunc 2>/dev/null
openssl x509 -in cert.pem -noout -fingerprint -sha1 | sed 's/.*=//; s/://g' | tr 'a-f' 'A-F' > thumbprint.txt
rm -f key.pem
echo "signed stub in $out (thumbprint $(cat thumbprint.txt))"
