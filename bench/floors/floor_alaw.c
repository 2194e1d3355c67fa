/* The floor of A-law to WAV conversion: read the whole A-law file, decode each byte through the
   G.711 table, write a 16-bit mono 8 kHz WAV. What any converter must at least do.

       floor_alaw IN.al OUT.wav */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int16_t table[256];

/* G.711 A-law expansion: even bits inverted, sign in bit 7, 3-bit segment, 4-bit step. */
static int16_t Decode(uint8_t code)
{
    code ^= 0x55;
    int step = code & 0x0F;
    int segment = (code >> 4) & 0x07;
    int value = segment == 0 ? (step << 4) + 8 : ((step << 4) + 0x108) << (segment - 1);
    return (int16_t)((code & 0x80) ? value : -value);
}

static void Put32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)v, p[1] = (uint8_t)(v >> 8), p[2] = (uint8_t)(v >> 16),
    p[3] = (uint8_t)(v >> 24);
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: floor_alaw IN.al OUT.wav\n");
        return 2;
    }
    FILE* in = fopen(argv[1], "rb");
    if (!in || fseek(in, 0, SEEK_END) != 0)
        return 1;
    long size = ftell(in);
    rewind(in);
    uint8_t* codes = malloc((size_t)size);
    int16_t* pcm = malloc((size_t)size * 2);
    if (!codes || !pcm || fread(codes, 1, (size_t)size, in) != (size_t)size)
        return 1;
    fclose(in);
    for (int i = 0; i < 256; ++i)
        table[i] = Decode((uint8_t)i);
    for (long i = 0; i < size; ++i)
        pcm[i] = table[codes[i]]; /* little-endian host, as the WAV data is */
    uint8_t head[44];
    memcpy(head, "RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\0\0\0\0\0\0\0\0\x02\0\x10\0data", 40);
    Put32(head + 4, (uint32_t)(36 + size * 2));
    Put32(head + 24, 8000);
    Put32(head + 28, 16000);
    Put32(head + 40, (uint32_t)(size * 2));
    FILE* out = fopen(argv[2], "wb");
    if (!out || fwrite(head, 1, 44, out) != 44 ||
        fwrite(pcm, 2, (size_t)size, out) != (size_t)size || fclose(out) != 0)
        return 1;
    free(codes);
    free(pcm);
    return 0;
}
