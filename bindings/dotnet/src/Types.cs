// The values that Reader takes and returns.  The library gives most of
// them no meaning (the reader does); they are carried unchanged.
using System;
using System.Net;
using System.Text;

namespace UhfRfid
{
    /// <summary>One inventory report: the tag's UII and what the reader sent
    /// with it (this reader: the PC word, the RSSI and the antenna).</summary>
    public sealed class TagRead
    {
        public TagRead(byte[] uii, ushort pc, byte rssi, byte antenna)
        {
            Uii = uii;
            Pc = pc;
            Rssi = rssi;
            Antenna = antenna;
        }

        public byte[] Uii { get; private set; }
        public ushort Pc { get; private set; }
        public byte Rssi { get; private set; }
        public byte Antenna { get; private set; }

        public string UiiHex { get { return Hex.Of(Uii); } }

        public override string ToString()
        {
            return "TagRead(" + (Uii.Length == 0 ? "(no UII)" : UiiHex) + ", PC 0x" + Pc.ToString("X4") +
                   ", RSSI " + Rssi + ", antenna " + Antenna + ")";
        }
    }

    /// <summary>The reader's information record: four blocks, copied
    /// unchanged.  The text properties read a block as zero-padded ASCII.</summary>
    public sealed class DeviceInfo
    {
        internal DeviceInfo(Native.UHF_RFID_DeviceInfo raw)
        {
            InfoA = raw.infoA;
            InfoB = raw.infoB;
            InfoC = raw.infoC;
            InfoD = raw.infoD;
        }

        public byte[] InfoA { get; private set; }
        public byte[] InfoB { get; private set; }
        public byte[] InfoC { get; private set; }
        public byte[] InfoD { get; private set; }

        /// <summary>The reader's first block (InfoB): its model.</summary>
        public string Model { get { return Text(InfoB); } }
        /// <summary>The reader's second block (InfoA): its name.</summary>
        public string Name { get { return Text(InfoA); } }
        public string Hardware { get { return Text(InfoC); } }
        public string Firmware { get { return Text(InfoD); } }

        static string Text(byte[] block)
        {
            var text = new StringBuilder();
            foreach (byte b in block)
            {
                if (b == 0) break;
                text.Append(b >= 32 && b < 127 ? (char)b : '.');
            }
            return text.ToString();
        }

        public override string ToString()
        {
            return Model + " (" + Name + "), " + Hardware + ", " + Firmware;
        }
    }

    /// <summary>Memory banks, by their numbers.  ISO 18000-63 names them; the GB
    /// air interface uses the same numbers for tag information (0), coding,
    /// which holds the UII (1), security (2) and user (3).</summary>
    public enum MemoryBank : byte
    {
        Reserved = 0,
        Epc = 1,
        Tid = 2,
        User = 3,
    }

    /// <summary>A 4-byte access or kill password, sent byte 0 first.  It never
    /// shows its value: ToString gives "Password(****)".</summary>
    public sealed class Password
    {
        readonly byte[] bytes;

        public Password(byte[] value)
        {
            if (value == null) throw new ArgumentNullException("value");
            if (value.Length != 4) throw new ArgumentException("a password is 4 bytes", "value");
            bytes = (byte[])value.Clone();
        }

        /// <summary>A password as the tag holds it, most significant byte first
        /// (0x11223344 is 11 22 33 44).</summary>
        public Password(uint value)
            : this(new[] { (byte)(value >> 24), (byte)(value >> 16), (byte)(value >> 8), (byte)value })
        {
        }

        public static readonly Password Zero = new Password(0);

        internal byte[] Bytes { get { return bytes; } }

        public override string ToString() { return "Password(****)"; }
    }

    /// <summary>How a tag-access call chooses its tags and waits for them.</summary>
    public sealed class TagAccess
    {
        public TagAccess()
        {
            Password = Password.Zero;
            Wait = TimeSpan.FromMilliseconds(500);
        }

        /// <summary>The GB air interface instead of ISO 18000-63.</summary>
        public bool Gb { get; set; }

        /// <summary>Act on this tag only (1 to 31 bytes); null: every tag in
        /// the field.  The reader's tag filter is set for the call and put
        /// back afterwards.</summary>
        public byte[] Uii { get; set; }

        /// <summary>The access password; Password.Zero when none is set.</summary>
        public Password Password { get; set; }

        /// <summary>The reader's option byte of the command.</summary>
        public byte Option { get; set; }

        /// <summary>How long to wait for a further tag report after the last.</summary>
        public TimeSpan Wait { get; set; }

        public override string ToString()
        {
            return "TagAccess(" + (Gb ? "GB" : "ISO") + ", " + (Uii == null ? "all tags" : "UII " + Hex.Of(Uii)) + ")";
        }
    }

    /// <summary>One tag's answer to a read, write, lock, kill or erase.</summary>
    public sealed class TagReport
    {
        internal TagReport(byte[] reportBytes, byte[] uii, byte[] data, byte doneCode)
        {
            ReportBytes = reportBytes;
            Uii = uii;
            Data = data;
            Succeeded = reportBytes[0] == doneCode;
        }

        /// <summary>The six report bytes; byte 0 is the tag's result.</summary>
        public byte[] ReportBytes { get; private set; }
        public byte[] Uii { get; private set; }
        /// <summary>The words read, 2 bytes each (empty but for reads).</summary>
        public byte[] Data { get; private set; }
        /// <summary>The tag's result byte: 0xFF (ISO) or 0x00 (GB) when it did
        /// what was asked, else its tag error code.</summary>
        public byte Result { get { return ReportBytes[0]; } }
        public bool Succeeded { get; private set; }

        public override string ToString()
        {
            return "TagReport(" + Hex.Of(Uii) + ", result 0x" + Result.ToString("X2") + (Data.Length > 0 ? ", data " + Hex.Of(Data) : "") + ")";
        }
    }

    public struct RfPower
    {
        public RfPower(byte power1, byte power2) { Power1 = power1; Power2 = power2; }
        public byte Power1;
        public byte Power2;
        public override string ToString() { return "RfPower(" + Power1 + ", " + Power2 + ")"; }
    }

    public struct Temperature
    {
        public Temperature(byte temp1, byte temp2) { Temp1 = temp1; Temp2 = temp2; }
        public byte Temp1;
        public byte Temp2;
    }

    public struct Duty
    {
        public Duty(byte duty1, uint duty2) { Duty1 = duty1; Duty2 = duty2; }
        public byte Duty1;
        public uint Duty2;
    }

    /// <summary>The reader's network settings: three IPv4 addresses (their
    /// order and meaning are the reader's) and a port.</summary>
    public sealed class NetworkSettings
    {
        public NetworkSettings(IPAddress address1, IPAddress address2, IPAddress address3, ushort port)
        {
            Address1 = address1;
            Address2 = address2;
            Address3 = address3;
            Port = port;
        }

        public IPAddress Address1 { get; private set; }
        public IPAddress Address2 { get; private set; }
        public IPAddress Address3 { get; private set; }
        public ushort Port { get; private set; }

        // a.b.c.d is a * 2^24 + b * 2^16 + c * 2^8 + d.
        internal static IPAddress FromValue(uint v)
        {
            return new IPAddress(new[] { (byte)(v >> 24), (byte)(v >> 16), (byte)(v >> 8), (byte)v });
        }

        internal static uint ToValue(IPAddress a)
        {
            if (a == null) throw new ArgumentNullException("address");
            byte[] b = a.GetAddressBytes();
            if (b.Length != 4) throw new ArgumentException("an IPv4 address is needed: " + a);
            return (uint)(b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3]);
        }

        public override string ToString()
        {
            return Address1 + ", " + Address2 + ", " + Address3 + ", port " + Port;
        }
    }

    /// <summary>A select/sort configuration kept by the reader per selector.
    /// The mask's length goes in whole bytes (at most 31 when written).</summary>
    public sealed class SelectOrSortConfig
    {
        public SelectOrSortConfig()
        {
            Mask = new byte[0];
        }

        public byte Param1 { get; set; }
        public byte Param2 { get; set; }
        public byte Param3 { get; set; }
        public byte Param4 { get; set; }
        public ushort MaskPointer { get; set; }
        public byte[] Mask { get; set; }
    }

    /// <summary>Progress of a firmware update: blocks acknowledged of the total.</summary>
    public struct FirmwareProgress
    {
        public FirmwareProgress(int blocksSent, int totalBlocks) { BlocksSent = blocksSent; TotalBlocks = totalBlocks; }
        public readonly int BlocksSent;
        public readonly int TotalBlocks;
        public override string ToString() { return BlocksSent + "/" + TotalBlocks + " blocks"; }
    }

    /// <summary>How a firmware update runs.  The defaults suit this reader.</summary>
    public sealed class FirmwareUpdateOptions
    {
        public FirmwareUpdateOptions()
        {
            StartAction = 0xA0;
            BlockSize = 128;
            StartTimeout = TimeSpan.FromSeconds(10);
            BlockTimeout = TimeSpan.FromSeconds(5);
            ReportTimeout = TimeSpan.FromSeconds(10);
            Retries = 3;
        }

        /// <summary>The sub-command that puts the reader into update mode.</summary>
        public byte StartAction { get; set; }
        /// <summary>Its data bytes; null: none, or 01 with Checksum.</summary>
        public byte[] StartData { get; set; }
        /// <summary>Data bytes per block: 128 or 1024.</summary>
        public int BlockSize { get; set; }
        /// <summary>Close each block with the one-byte sum instead of CRC-16/XMODEM.</summary>
        public bool Checksum { get; set; }
        /// <summary>How long to wait for the reader's "C".</summary>
        public TimeSpan StartTimeout { get; set; }
        /// <summary>Per block, resends on NAK included.</summary>
        public TimeSpan BlockTimeout { get; set; }
        /// <summary>Per report of the reader.</summary>
        public TimeSpan ReportTimeout { get; set; }
        /// <summary>Further tries of a block after a timeout or a stray answer.</summary>
        public int Retries { get; set; }
    }

    public sealed class FirmwareUpdateResult
    {
        internal FirmwareUpdateResult(int blocks, int retries, int bytes, int reports)
        {
            Blocks = blocks;
            Retries = retries;
            Bytes = bytes;
            Reports = reports;
        }
        public int Blocks { get; private set; }
        /// <summary>Tries of a block beyond the first, over all blocks.</summary>
        public int Retries { get; private set; }
        /// <summary>Image bytes in the blocks the reader acknowledged.</summary>
        public int Bytes { get; private set; }
        /// <summary>Reports of the reader accepted.</summary>
        public int Reports { get; private set; }
    }

    /// <summary>How an inventory ended.</summary>
    public enum InventoryEnd
    {
        NotStarted = 0,      // refused before anything was sent
        Completed = 1,       // duration, a limit, the caller's end or a stop
        StartFailed = 2,     // the reader did not start it
        LinkFailed = 3,      // the link failed while reports were fetched
        ReaderSilent = 4,    // silence, and the reader did not answer
        InventoryEnded = 5,  // silence; the reader answers, its inventory had ended
        FetchFailed = 6,     // any other failure of a fetch
        StopFailed = 7,      // the reader did not confirm the stop
        CallbackFailed = 8,
    }

    /// <summary>What an inventory did.  Damaged reports (a bad CRC or
    /// length) are skipped and counted; the inventory goes on.</summary>
    public sealed class InventoryStats
    {
        internal InventoryStats(ReaderNative.InventoryStats s)
        {
            Reads = (int)s.reads;
            Damaged = (int)s.damaged;
            CrcErrors = (int)s.crcErrors;
            Malformed = (int)s.malformed;
            StatusFrames = (int)s.statusFrames;
            Tags = (int)s.tags;
            Restarts = (int)s.restarts;
            Elapsed = TimeSpan.FromMilliseconds(s.elapsedMs);
            End = (InventoryEnd)s.end;
            Result = s.result;
        }

        public int Reads { get; private set; }
        /// <summary>CrcErrors + Malformed.</summary>
        public int Damaged { get; private set; }
        public int CrcErrors { get; private set; }
        public int Malformed { get; private set; }
        /// <summary>One-byte status frames of the reader during the inventory.</summary>
        public int StatusFrames { get; private set; }
        /// <summary>Different UIIs among the reads.</summary>
        public int Tags { get; private set; }
        /// <summary>Times a silent inventory that still ran in the reader was started again.</summary>
        public int Restarts { get; private set; }
        public TimeSpan Elapsed { get; private set; }
        public InventoryEnd End { get; private set; }
        /// <summary>The library's name of End ("completed", "link_failed", ...).</summary>
        public string EndName { get { return ReaderNative.Text(ReaderNative.uhf_reader_end_name((int)End)); } }
        /// <summary>The result code it ended with (0: a normal end).</summary>
        public int Result { get; private set; }

        public override string ToString()
        {
            return "InventoryStats(" + Reads + " reads, " + Damaged + " damaged, " + Tags + " tags, " + End + ")";
        }
    }

    static class Hex
    {
        public static string Of(byte[] bytes)
        {
            var s = new StringBuilder(bytes.Length * 2);
            foreach (byte b in bytes) s.Append(b.ToString("X2"));
            return s.ToString();
        }
    }
}
