#!/usr/bin/env bash
# Writes vectors.txt and huge.txt beside this script: reference values of the field cipher made
# with the openssl command line, independent of the library's code. Run it once by hand; the
# output files are committed and the unit tests read them. Needs bash, openssl, xxd and seq.
#
# vectors.txt, one vector a line, fields separated by one space, "-" for an empty field:
#   <name> <pass phrase as hex> <plain bytes as hex> <Base64 cipher text>
# and one line "wrong <pass phrase as hex>": a pass phrase under which deciphering every
# vector above was checked to fail on its padding.
#
# huge.txt: "<name> <pass phrase hex> <line count> <Base64 length> <first 64> <last 64>" for the
# plain text made of the lines "line 000001\n" ... (more than 1 MiB, to cross the library's
# chunking of long values).
set -euo pipefail
cd "$(dirname "$0")"

ZERO_IV=00000000000000000000000000000000

hex_of() { printf '%s' "$1" | xxd -p | tr -d '\n'; }
sha1_hex() { xxd -r -p | openssl dgst -sha1 -binary | xxd -p -c 64 | tr -d '\n'; }

# The key derivation of CryptDeriveKey for a key longer than the hash: a 64-byte buffer of
# 0x36 and one of 0x5C, each XORed over its first 20 bytes with SHA-1(pass phrase), each
# hashed with SHA-1; the AES-256 key is the first 32 bytes of the two digests joined.
derive_key() {
    local hash ipad='' opad='' i b k1 k2
    hash=$(printf '%s' "$1" | sha1_hex)
    for i in $(seq 0 63); do
        b=0
        if [ "$i" -lt 20 ]; then b=$((16#${hash:$((2 * i)):2})); fi
        ipad+=$(printf '%02x' $((b ^ 0x36)))
        opad+=$(printf '%02x' $((b ^ 0x5c)))
    done
    k1=$(printf '%s' "$ipad" | sha1_hex)
    k2=$(printf '%s' "$opad" | sha1_hex)
    printf '%s' "${k1}${k2}" | cut -c1-64
}

encipher() { # pass hex, plain hex -> Base64 on one line
    local key
    key=$(derive_key "$1")
    printf '%s' "$2" | xxd -r -p |
        openssl enc -aes-256-cbc -K "$key" -iv "$ZERO_IV" -nosalt -base64 -A
}

deciphers() { # pass hex, Base64 -> exit status of openssl
    local key
    key=$(derive_key "$1")
    printf '%s\n' "$2" |
        openssl enc -d -aes-256-cbc -K "$key" -iv "$ZERO_IV" -nosalt -base64 -A \
            >/dev/null 2>&1
}

SESSION=$(hex_of 'K3y-Text_2024')
STORAGE=$(hex_of 'qmvRtbsoe482')
KOREAN_PASS=$(hex_of '비밀번호')
WRONG=$(hex_of 'K3y-Text_2023')

LONG_TEXT=$(for i in $(seq 1 60); do printf 'receiver %04d 0101234%04d|' "$i" "$i"; done)

vectors=(
    "phone $SESSION $(hex_of '01012345678')"
    "empty $SESSION -"
    "fifteen $SESSION $(hex_of '0123456789abcde')"
    "sixteen $SESSION $(hex_of '0123456789abcdef')"
    "thirtytwo $SESSION $(hex_of 'Message content of 32 bytes ....')"
    "korean $SESSION $(hex_of '안녕하세요, 내일 오후 3시에 회의가 있습니다.')"
    "long $SESSION $(hex_of "$LONG_TEXT")"
    "embedded_zero $SESSION 6100620063"
    "korean_pass $KOREAN_PASS $(hex_of '01098765432')"
    "ticket $STORAGE $(hex_of 'a|b|123|/x/y.pcm')"
    "ticket_url $STORAGE $(hex_of 'http://127.0.0.1:8080/dav||user:secret|1048576|/20240131/v.pcm')"
)

{
    echo "# Made by make_vectors.sh with the openssl command line; do not edit by hand."
    for v in "${vectors[@]}"; do
        read -r name pass plain <<<"$v"
        plain_hex=${plain/#-/}
        b64=$(encipher "$pass" "$plain_hex")
        if deciphers "$WRONG" "$b64"; then
            echo "vector $name deciphers under the wrong pass phrase; pick another" >&2
            exit 1
        fi
        echo "$name $pass $plain $b64"
    done
    echo "wrong $WRONG"
} >vectors.txt

lines=100000
b64=$(encipher "$SESSION" "$(seq -f 'line %06g' 1 "$lines" | xxd -p | tr -d '\n')")
{
    echo "# Made by make_vectors.sh with the openssl command line; do not edit by hand."
    echo "lines $SESSION $lines ${#b64} ${b64:0:64} ${b64: -64}"
} >huge.txt
