// The C interface of the reader objects (include/uhf_rfid/reader_c.h), as
// P/Invoke declarations: one handle per reader, any number of readers.
// Records are laid out as the header's; tests/ReaderTests.cs compares their
// sizes with the header's checks.
using System;
using System.Runtime.InteropServices;

namespace UhfRfid
{
    /// <summary>The reader object's handle; closing it closes the reader,
    /// once no call on it runs any more.</summary>
    sealed class ReaderHandle : SafeHandle
    {
        ReaderHandle() : base(IntPtr.Zero, true) { }

        public override bool IsInvalid { get { return handle == IntPtr.Zero; } }

        protected override bool ReleaseHandle()
        {
            ReaderNative.uhf_reader_close(handle);
            return true;
        }
    }

    static class ReaderNative
    {
        const string Lib = "uhf_rfid_reader";
        const CallingConvention Cdecl = CallingConvention.Cdecl;

        public const int ErrBusy = -100;

        [StructLayout(LayoutKind.Sequential)]
        public struct Access
        {
            public int gb;
            public byte option;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = 4)] public byte[] password;
            public byte uiiLen;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = 31)] public byte[] uii;
            public uint waitMs;
        }

        [StructLayout(LayoutKind.Sequential)]
        public struct TagReport
        {
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = 6)] public byte[] bytes;
            public byte uiiLen;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = 249)] public byte[] uii;
            public ushort dataLen;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = 510)] public byte[] data;
        }

        [StructLayout(LayoutKind.Sequential)]
        public struct InventoryOptions
        {
            public uint durationMs;
            public int gb;
            public uint maxReads;
            public uint maxTags;
            public uint silenceLimitMs;
            public uint fetchWaitMs;
            public uint stopTimeoutMs;
            public uint param;
            public byte option;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = 3)] public byte[] reserved;
        }

        [StructLayout(LayoutKind.Sequential)]
        public struct InventoryStats
        {
            public uint reads, damaged, crcErrors, malformed, statusFrames, tags, restarts, elapsedMs;
            public int end;
            public int result;
        }

        [StructLayout(LayoutKind.Sequential)]
        public struct TagRead
        {
            public ushort pc;
            public byte rssi;
            public byte antenna;
            public int gb;
            public byte uiiLen;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = 249)] public byte[] uii;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = 2)] public byte[] reserved;
        }

        [StructLayout(LayoutKind.Sequential)]
        public struct FirmwareOptions
        {
            public byte startAction;
            public byte startDataLen;
            public byte startDataSet;
            public byte checksum;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = 254)] public byte[] startData;
            public ushort blockSize;
            public uint startTimeoutMs, blockTimeoutMs, reportTimeoutMs;
            public uint retries;
        }

        [StructLayout(LayoutKind.Sequential)]
        public struct FirmwareProgress
        {
            public uint blocksDone, blocksTotal, bytesDone, bytesTotal;
        }

        [StructLayout(LayoutKind.Sequential)]
        public struct FirmwareResult
        {
            public uint bytes, blocks, retries, reports;
            public byte outcome;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = 3)] public byte[] reserved;
            public int step;
            public uint block;
        }

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate void ReportFn(IntPtr context, IntPtr report);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate void NoticeFn(IntPtr context, IntPtr message);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate int TagFn(IntPtr context, IntPtr read);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate void EndFn(IntPtr context, int result, IntPtr stats);
        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        public delegate void ProgressFn(IntPtr context, IntPtr progress);

        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int uhf_reader_open_tcp(out ReaderHandle reader, byte[] host, ushort port, uint timeoutMs);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int uhf_reader_open_serial(out ReaderHandle reader, byte[] nameOrPath);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern void uhf_reader_close(IntPtr reader);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern IntPtr uhf_reader_last_error(ReaderHandle reader);
        [DllImport(Lib, CallingConvention = Cdecl, EntryPoint = "uhf_reader_last_error")]
        public static extern IntPtr uhf_reader_last_open_error(IntPtr none);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern IntPtr uhf_reader_result_name(int code);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern IntPtr uhf_reader_result_description(int code);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern IntPtr uhf_reader_end_name(int end);

        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int uhf_reader_info(ReaderHandle r, out Native.UHF_RFID_DeviceInfo info);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int uhf_reader_get_state(ReaderHandle r, out ushort state);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int uhf_reader_get_temperature(ReaderHandle r, out byte temp1, out byte temp2);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int uhf_reader_set_temperature(ReaderHandle r, byte temp1, byte temp2);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int uhf_reader_reboot(ReaderHandle r);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int uhf_reader_save_settings(ReaderHandle r);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int uhf_reader_restore_settings(ReaderHandle r);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int uhf_reader_get_rfid_type(ReaderHandle r, out byte type);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int uhf_reader_set_rfid_type(ReaderHandle r, byte type);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int uhf_reader_get_rf_power(ReaderHandle r, out byte power1, out byte power2);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int uhf_reader_set_rf_power(ReaderHandle r, byte power1, byte power2);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int uhf_reader_get_freq(ReaderHandle r, out Native.UHF_RFID_FreqCfg cfg);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int uhf_reader_set_freq(ReaderHandle r, ref Native.UHF_RFID_FreqCfg cfg);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int uhf_reader_get_antenna(ReaderHandle r, out byte antenna);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int uhf_reader_set_antenna(ReaderHandle r, byte antenna, out byte reported);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int uhf_reader_get_modu(ReaderHandle r, out byte modu);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int uhf_reader_set_modu(ReaderHandle r, byte modu);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int uhf_reader_get_duty(ReaderHandle r, out byte duty1, out uint duty2);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int uhf_reader_set_duty(ReaderHandle r, byte duty1, uint duty2);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int uhf_reader_get_sleep_time(ReaderHandle r, out ushort sleepTime);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int uhf_reader_set_sleep_time(ReaderHandle r, ushort sleepTime, byte extra);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int uhf_reader_get_network(ReaderHandle r, out uint ip1, out uint ip2, out uint ip3, out ushort port);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int uhf_reader_set_network(ReaderHandle r, uint ip1, uint ip2, uint ip3, ushort port);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int uhf_reader_get_query_config(ReaderHandle r, byte selector, out Native.UHF_RFID_QueryCfg cfg);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int uhf_reader_set_query_config(ReaderHandle r, byte selector, ref Native.UHF_RFID_QueryCfg cfg);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int uhf_reader_get_select_or_sort(ReaderHandle r, byte selector, ref Native.UHF_RFID_SelectOrSortCfg cfg);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int uhf_reader_set_select_or_sort(ReaderHandle r, byte selector, ref Native.UHF_RFID_SelectOrSortCfg cfg);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int uhf_reader_get_query(ReaderHandle r, int gb, out Native.UHF_RFID_QueryPrm prm);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int uhf_reader_set_query(ReaderHandle r, int gb, ref Native.UHF_RFID_QueryPrm prm);

        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int uhf_reader_read_tag(ReaderHandle r, ref Access access, byte bank, ushort wordPtr, byte wordCount,
                                                     ReportFn onReport, NoticeFn onNotice, IntPtr context);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int uhf_reader_write_tag(ReaderHandle r, ref Access access, byte bank, ushort wordPtr, byte[] data, UIntPtr size,
                                                      ReportFn onReport, NoticeFn onNotice, IntPtr context);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int uhf_reader_lock_tag(ReaderHandle r, ref Access access, byte lock1, byte lock2, byte lock3,
                                                     ReportFn onReport, NoticeFn onNotice, IntPtr context);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int uhf_reader_kill_tag(ReaderHandle r, ref Access access, byte[] killPassword,
                                                     ReportFn onReport, NoticeFn onNotice, IntPtr context);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int uhf_reader_erase_tag(ReaderHandle r, ref Access access, byte bank, ushort wordPtr, byte wordCount,
                                                      ReportFn onReport, NoticeFn onNotice, IntPtr context);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int uhf_reader_block_write(ReaderHandle r, ref Access access, byte bank, ushort wordPtr, byte[] data, UIntPtr size,
                                                        out ushort count, NoticeFn onNotice, IntPtr context);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int uhf_reader_block_erase(ReaderHandle r, ref Access access, byte bank, ushort wordPtr, ushort wordCount,
                                                        out ushort count, NoticeFn onNotice, IntPtr context);

        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int uhf_reader_set_log_length(ReaderHandle r, ushort length);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int uhf_reader_read_log(ReaderHandle r, uint frameTimeoutMs, byte[] buffer, UIntPtr capacity, out UIntPtr length);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int uhf_reader_test_sensitivity(ReaderHandle r, byte mode, uint parameter, uint frameTimeoutMs, byte[] path);

        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern void uhf_reader_inventory_defaults(out InventoryOptions options);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int uhf_reader_inventory(ReaderHandle r, ref InventoryOptions options, TagFn onTag, IntPtr context,
                                                      out InventoryStats stats);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int uhf_reader_stop_inventory(ReaderHandle r);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int uhf_reader_start_background_inventory(ReaderHandle r, ref InventoryOptions options, TagFn onTag,
                                                                       EndFn onEnd, IntPtr context);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int uhf_reader_stop_background_inventory(ReaderHandle r, out InventoryStats stats);

        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern void uhf_reader_firmware_defaults(out FirmwareOptions options);
        [DllImport(Lib, CallingConvention = Cdecl)]
        public static extern int uhf_reader_update_firmware(ReaderHandle r, byte[] image, UIntPtr size, ref FirmwareOptions options,
                                                            ProgressFn progress, IntPtr context, out FirmwareResult result);

        // ---- Helpers ----

        public static string Text(IntPtr utf8)
        {
            if (utf8 == IntPtr.Zero) return "";
            int n = 0;
            while (Marshal.ReadByte(utf8, n) != 0) ++n;
            var bytes = new byte[n];
            Marshal.Copy(utf8, bytes, 0, n);
            return System.Text.Encoding.UTF8.GetString(bytes);
        }

        // A string as zero-terminated UTF-8, each UTF-16 code unit kept: an
        // unpaired surrogate becomes its own three bytes (which the library
        // refuses) instead of a replacement character.
        public static byte[] Utf8(string s)
        {
            var bytes = new System.Collections.Generic.List<byte>(s.Length + 1);
            for (int i = 0; i < s.Length; ++i)
            {
                int c = s[i];
                if (char.IsHighSurrogate(s[i]) && i + 1 < s.Length && char.IsLowSurrogate(s[i + 1]))
                {
                    c = char.ConvertToUtf32(s[i], s[i + 1]);
                    ++i;
                }
                if (c < 0x80)
                {
                    bytes.Add((byte)c);
                }
                else if (c < 0x800)
                {
                    bytes.Add((byte)(0xC0 | (c >> 6)));
                    bytes.Add((byte)(0x80 | (c & 0x3F)));
                }
                else if (c < 0x10000)
                {
                    bytes.Add((byte)(0xE0 | (c >> 12)));
                    bytes.Add((byte)(0x80 | ((c >> 6) & 0x3F)));
                    bytes.Add((byte)(0x80 | (c & 0x3F)));
                }
                else
                {
                    bytes.Add((byte)(0xF0 | (c >> 18)));
                    bytes.Add((byte)(0x80 | ((c >> 12) & 0x3F)));
                    bytes.Add((byte)(0x80 | ((c >> 6) & 0x3F)));
                    bytes.Add((byte)(0x80 | (c & 0x3F)));
                }
            }
            bytes.Add(0);
            return bytes.ToArray();
        }
    }
}
