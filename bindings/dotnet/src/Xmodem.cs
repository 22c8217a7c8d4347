// The blocks of a firmware image as the reader's update receives them:
// XMODEM-CRC and XMODEM-1K layouts, or the classic one-byte sum.
using System;
using System.Collections.Generic;

namespace UhfRfid
{
    static class Xmodem
    {
        public const byte Soh = 0x01;  // 128-byte block
        public const byte Stx = 0x02;  // 1024-byte block
        public const byte Eot = 0x04;  // end of transfer
        public const byte Pad = 0x1A;  // fills the last block

        // CRC-16/XMODEM: polynomial 0x1021, initial value 0, no reflection,
        // no final XOR (check value 0x31C3 for "123456789").
        public static ushort Crc16(byte[] data, int offset, int count)
        {
            int crc = 0;
            for (int i = offset; i < offset + count; ++i)
            {
                crc ^= data[i] << 8;
                for (int bit = 0; bit < 8; ++bit)
                    crc = (crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1;
                crc &= 0xFFFF;
            }
            return (ushort)crc;
        }

        // Header, number, 255 - number, the data padded to blockSize, then
        // the CRC (high byte first) or the sum of the data modulo 256.
        public static byte[] Block(byte number, byte[] image, int offset, int blockSize, bool checksum)
        {
            int checkBytes = checksum ? 1 : 2;
            var block = new byte[3 + blockSize + checkBytes];
            block[0] = blockSize == 1024 ? Stx : Soh;
            block[1] = number;
            block[2] = (byte)(0xFF - number);
            int n = Math.Min(blockSize, image.Length - offset);
            Array.Copy(image, offset, block, 3, n);
            for (int i = 3 + n; i < 3 + blockSize; ++i) block[i] = Pad;
            if (checksum)
            {
                byte sum = 0;
                for (int i = 3; i < 3 + blockSize; ++i) sum = (byte)(sum + block[i]);
                block[3 + blockSize] = sum;
            }
            else
            {
                ushort crc = Crc16(block, 3, blockSize);
                block[3 + blockSize] = (byte)(crc >> 8);
                block[4 + blockSize] = (byte)crc;
            }
            return block;
        }

        // Numbered from 1, wrapping from 255 to 0 as XMODEM numbers do.
        public static List<byte[]> Split(byte[] image, int blockSize, bool checksum)
        {
            var blocks = new List<byte[]>();
            byte number = 1;
            for (int offset = 0; offset < image.Length; offset += blockSize)
            {
                blocks.Add(Block(number, image, offset, blockSize, checksum));
                ++number;
            }
            return blocks;
        }
    }
}
