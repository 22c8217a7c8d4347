// The idiomatic face of the library: one open reader, methods that take and
// give .NET types, failures as ReaderException.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Net;
using System.Net.Sockets;

namespace UhfRfid
{
    /// <summary>
    /// One open connection to a reader, over TCP or a serial port.
    /// </summary>
    /// <remarks>
    /// The library holds a single connection and one pair of frame buffers
    /// for the whole process, so this class drives one reader per process:
    /// opening a second Reader while one is open throws
    /// InvalidOperationException.  An application that needs several readers
    /// runs one process per reader (for example a small worker process that
    /// opens its reader and answers the main process over a pipe or a
    /// socket).  Loading the library again in the same process gives back the
    /// copy already loaded, with its one connection.
    ///
    /// The methods may be called from any thread; they are serialised here,
    /// because the library's calls must not overlap.  While an Inventory
    /// enumeration runs, other calls still work, but the inventory reports
    /// that arrive during them are passed over.
    /// </remarks>
    public sealed class Reader : IDisposable
    {
        // Guards every call of the library and the one open Reader.
        static readonly object Gate = new object();
        static Reader open;

        // How long the inventory waits for one report before it looks at the
        // clock again, and for the reply to its stop command.
        const ushort InventoryFetchMs = 100;
        const ushort InventoryStopMs = 2000;

        uint handle;
        bool disposed;
        bool inventoryRunning;

        Reader(uint handle)
        {
            this.handle = handle;
        }

        /// <summary>Connects to a reader over TCP.</summary>
        /// <param name="host">an IPv4 address, or a name that resolves to one</param>
        /// <param name="port">1 to 65535</param>
        /// <param name="timeout">how long to wait for the connection</param>
        public static Reader Tcp(string host, int port, TimeSpan timeout)
        {
            if (host == null) throw new ArgumentNullException("host");
            if (port < 1 || port > 65535) throw new ArgumentOutOfRangeException("port", port, "a TCP port is 1 to 65535");
            uint ms = Milliseconds(timeout, uint.MaxValue, "timeout");
            string address = Ipv4Of(host);
            return Open(() =>
            {
                uint h;
                int r = Native.UHF_RFID_GRL_OpenNetConnection(out h, address, (ushort)port, ms);
                return Tuple.Create(r, h);
            }, "UHF_RFID_GRL_OpenNetConnection");
        }

        /// <summary>Opens a reader on a serial port named "COM" + number
        /// (115200 baud, 8N2).  On Linux COM1-32 are /dev/ttyS0-31, COM33-64
        /// /dev/ttyUSB0-31 and COM65-96 /dev/ttyACM0-31.</summary>
        public static Reader Serial(string portName)
        {
            if (portName == null) throw new ArgumentNullException("portName");
            return Open(() =>
            {
                uint h;
                int r = Native.UHF_RFID_GRL_OpenDevice(out h, portName);
                return Tuple.Create(r, h);
            }, "UHF_RFID_GRL_OpenDevice");
        }

        static Reader Open(Func<Tuple<int, uint>> openCall, string operation)
        {
            lock (Gate)
            {
                if (open != null)
                    throw new InvalidOperationException(
                        "a reader is already open in this process; the library drives one reader per process: " +
                        "dispose the open Reader first, or use a process per reader");
                Tuple<int, uint> result = openCall();
                if (result.Item1 != 0) throw new ReaderException(operation, result.Item1);
                open = new Reader(result.Item2);
                return open;
            }
        }

        static string Ipv4Of(string host)
        {
            IPAddress parsed;
            if (IPAddress.TryParse(host, out parsed))
            {
                if (parsed.AddressFamily != AddressFamily.InterNetwork)
                    throw new ArgumentException("the library connects over IPv4 only: " + host, "host");
                return parsed.ToString();
            }
            foreach (IPAddress a in Dns.GetHostAddresses(host))
                if (a.AddressFamily == AddressFamily.InterNetwork) return a.ToString();
            throw new ArgumentException("no IPv4 address for " + host, "host");
        }

        /// <summary>The library's handle of this connection, for calls of
        /// Native on it.  Those calls are not serialised with this object's.</summary>
        public uint Handle
        {
            get { CheckOpen(); return handle; }
        }

        /// <summary>Closes the connection.  A second call does nothing.  There is
        /// no finalizer: a Reader that is never disposed keeps the process's one
        /// connection until the process ends.</summary>
        public void Dispose()
        {
            lock (Gate)
            {
                if (disposed) return;
                disposed = true;
                Native.UHF_RFID_GRL_CloseDevice(handle);
                if (open == this) open = null;
            }
        }

        // ---- Reader state ----

        /// <summary>The reader's information record.</summary>
        public DeviceInfo Info()
        {
            var raw = Native.UHF_RFID_DeviceInfo.New();
            Call("UHF_RFID_GRL_GetInfo", h => Native.UHF_RFID_GRL_GetInfo(h, out raw));
            return new DeviceInfo(raw);
        }

        /// <summary>The reader's 16-bit state word.</summary>
        public ushort State()
        {
            ushort state = 0;
            Call("UHF_RFID_GRL_GetDeviceSta", h => Native.UHF_RFID_GRL_GetDeviceSta(h, out state));
            return state;
        }

        public Temperature GetTemperature()
        {
            byte t1 = 0, t2 = 0;
            Call("UHF_RFID_GRL_GetTemperature", h => Native.UHF_RFID_GRL_GetTemperature(h, out t1, out t2));
            return new Temperature(t1, t2);
        }

        public void SetTemperature(Temperature value)
        {
            Call("UHF_RFID_GRL_SetTemperature", h => Native.UHF_RFID_GRL_SetTemperature(h, value.Temp1, value.Temp2));
        }

        public byte GetRfidType()
        {
            byte type = 0;
            Call("UHF_RFID_GRL_GetRFIDType", h => Native.UHF_RFID_GRL_GetRFIDType(h, out type));
            return type;
        }

        public void SetRfidType(byte type)
        {
            Call("UHF_RFID_GRL_SetRFIDType", h => Native.UHF_RFID_GRL_SetRFIDType(h, type));
        }

        /// <summary>Reboots the reader; the connection stays open.</summary>
        public void Reboot() { Call("UHF_RFID_GRL_RebootDevice", Native.UHF_RFID_GRL_RebootDevice); }

        /// <summary>Makes the reader keep its current settings.</summary>
        public void SaveSettings() { Call("UHF_RFID_GRL_SaveSetting", Native.UHF_RFID_GRL_SaveSetting); }

        /// <summary>Tells the reader to restore its settings (saved or factory ones, as the reader does).</summary>
        public void RestoreSettings() { Call("UHF_RFID_GRL_RestoreSetting", Native.UHF_RFID_GRL_RestoreSetting); }

        // ---- Settings ----

        public RfPower GetRfPower()
        {
            byte p1 = 0, p2 = 0;
            Call("UHF_RFID_GRL_GetRFPower", h => Native.UHF_RFID_GRL_GetRFPower(h, out p1, out p2));
            return new RfPower(p1, p2);
        }

        public void SetRfPower(RfPower value)
        {
            Call("UHF_RFID_GRL_SetRFPower", h => Native.UHF_RFID_GRL_SetRFPower(h, value.Power1, value.Power2));
        }

        public Native.UHF_RFID_FreqCfg GetFrequency()
        {
            var cfg = new Native.UHF_RFID_FreqCfg();
            Call("UHF_RFID_GRL_GetFreq", h => Native.UHF_RFID_GRL_GetFreq(h, out cfg));
            return cfg;
        }

        public void SetFrequency(Native.UHF_RFID_FreqCfg value)
        {
            Call("UHF_RFID_GRL_SetFreq", h => Native.UHF_RFID_GRL_SetFreq(h, ref value));
        }

        public byte GetAntenna()
        {
            byte antenna = 0;
            Call("UHF_RFID_GRL_GetAntenna", h => Native.UHF_RFID_GRL_GetAntenna(h, out antenna));
            return antenna;
        }

        /// <summary>Sets the antenna byte; returns the value the reader reports back.</summary>
        public byte SetAntenna(byte antenna)
        {
            byte value = antenna;
            Call("UHF_RFID_GRL_SetAntenna", h => Native.UHF_RFID_GRL_SetAntenna(h, ref value));
            return value;
        }

        public byte GetModu()
        {
            byte modu = 0;
            Call("UHF_RFID_GRL_GetModu", h => Native.UHF_RFID_GRL_GetModu(h, out modu));
            return modu;
        }

        public void SetModu(byte modu)
        {
            Call("UHF_RFID_GRL_SetModu", h => Native.UHF_RFID_GRL_SetModu(h, modu));
        }

        public Duty GetDuty()
        {
            byte d1 = 0;
            uint d2 = 0;
            Call("UHF_RFID_GRL_GetDuty", h => Native.UHF_RFID_GRL_GetDuty(h, out d1, out d2));
            return new Duty(d1, d2);
        }

        public void SetDuty(Duty value)
        {
            Call("UHF_RFID_GRL_SetDuty", h => Native.UHF_RFID_GRL_SetDuty(h, value.Duty1, value.Duty2));
        }

        public ushort GetSleepTime()
        {
            ushort t = 0;
            Call("UHF_RFID_GRL_GetSleepTime", h => Native.UHF_RFID_GRL_GetSleepTime(h, out t));
            return t;
        }

        /// <summary>Sets the sleep time and the extra byte (which has no read path).</summary>
        public void SetSleepTime(ushort sleepTime, byte extra = 0)
        {
            Call("UHF_RFID_GRL_SetSleepTime", h => Native.UHF_RFID_GRL_SetSleepTime(h, sleepTime, extra));
        }

        /// <summary>The reader's own network settings (not this connection's).</summary>
        public NetworkSettings GetNetwork()
        {
            uint a1 = 0, a2 = 0, a3 = 0;
            ushort port = 0;
            Call("UHF_RFID_GRL_GetNetworkInfo", h => Native.UHF_RFID_GRL_GetNetworkInfo(h, out a1, out a2, out a3, out port));
            return new NetworkSettings(NetworkSettings.FromValue(a1), NetworkSettings.FromValue(a2),
                                       NetworkSettings.FromValue(a3), port);
        }

        /// <summary>Writes the reader's network settings; this connection stays
        /// as it is.</summary>
        public void SetNetwork(NetworkSettings value)
        {
            if (value == null) throw new ArgumentNullException("value");
            uint a1 = NetworkSettings.ToValue(value.Address1), a2 = NetworkSettings.ToValue(value.Address2),
                 a3 = NetworkSettings.ToValue(value.Address3);
            Call("UHF_RFID_GRL_SetNetworkInfo", h => Native.UHF_RFID_GRL_SetNetworkInfo(h, a1, a2, a3, value.Port));
        }

        public Native.UHF_RFID_QueryCfg GetQueryConfig(byte selector)
        {
            var cfg = new Native.UHF_RFID_QueryCfg();
            Call("UHF_RFID_GRL_QueryCfgGet", h => Native.UHF_RFID_GRL_QueryCfgGet(h, selector, out cfg));
            return cfg;
        }

        public void SetQueryConfig(byte selector, Native.UHF_RFID_QueryCfg value)
        {
            Call("UHF_RFID_GRL_QueryCfgSet", h => Native.UHF_RFID_GRL_QueryCfgSet(h, selector, ref value));
        }

        public SelectOrSortConfig GetSelectOrSort(byte selector)
        {
            var raw = Native.UHF_RFID_SelectOrSortCfg.New();
            Call("UHF_RFID_GRL_SelectOrSortGet", h => Native.UHF_RFID_GRL_SelectOrSortGet(h, selector, ref raw));
            var mask = new byte[raw.maskByteCount];
            Array.Copy(raw.mask, mask, mask.Length);
            return new SelectOrSortConfig
            {
                Param1 = raw.selParam1, Param2 = raw.selParam2, Param3 = raw.selParam3, Param4 = raw.selParam4,
                MaskPointer = raw.maskPtr, Mask = mask,
            };
        }

        public void SetSelectOrSort(byte selector, SelectOrSortConfig value)
        {
            if (value == null) throw new ArgumentNullException("value");
            byte[] mask = value.Mask ?? new byte[0];
            if (mask.Length > Native.UHF_RFID_SELECT_MASK_WRITE_MAX)
                throw new ArgumentException("a select/sort mask is at most " + Native.UHF_RFID_SELECT_MASK_WRITE_MAX + " bytes");
            var raw = Native.UHF_RFID_SelectOrSortCfg.New();
            raw.selParam1 = value.Param1;
            raw.selParam2 = value.Param2;
            raw.selParam3 = value.Param3;
            raw.selParam4 = value.Param4;
            raw.maskPtr = value.MaskPointer;
            raw.maskByteCount = (byte)mask.Length;
            Array.Copy(mask, raw.mask, mask.Length);
            Call("UHF_RFID_GRL_SelectOrSortSet", h => Native.UHF_RFID_GRL_SelectOrSortSet(h, selector, ref raw));
        }

        /// <summary>The Query parameters of the air interface.</summary>
        public Native.UHF_RFID_QueryPrm GetQuery(bool gb = false)
        {
            var prm = new Native.UHF_RFID_QueryPrm();
            if (gb) Call("UHF_RFID_GB_GetQueryPRM", h => Native.UHF_RFID_GB_GetQueryPRM(h, out prm));
            else Call("UHF_RFID_ISO_GetQueryPRM", h => Native.UHF_RFID_ISO_GetQueryPRM(h, out prm));
            return prm;
        }

        public void SetQuery(Native.UHF_RFID_QueryPrm value, bool gb = false)
        {
            if (gb) Call("UHF_RFID_GB_SetQueryPRM", h => Native.UHF_RFID_GB_SetQueryPRM(h, ref value));
            else Call("UHF_RFID_ISO_SetQueryPRM", h => Native.UHF_RFID_ISO_SetQueryPRM(h, ref value));
        }

        // ---- Inventory ----

        /// <summary>
        /// Runs the reader's continuous inventory (ISO 18000-63, or GB) for
        /// duration and yields one TagRead per report, as they come.  The
        /// inventory starts with the first MoveNext and is stopped in the
        /// reader when the enumeration ends, throws, or is disposed early
        /// (a break out of foreach); the reader is then ready for other calls.
        /// One enumeration at a time.
        /// </summary>
        public IEnumerable<TagRead> Inventory(TimeSpan duration, bool gb = false)
        {
            if (duration <= TimeSpan.Zero) throw new ArgumentOutOfRangeException("duration", duration, "the duration must be positive");
            CheckOpen();
            return RunInventory(duration, gb);
        }

        IEnumerable<TagRead> RunInventory(TimeSpan duration, bool gb)
        {
            string family = gb ? "UHF_RFID_GB_" : "UHF_RFID_ISO_";
            lock (Gate)
            {
                CheckOpen();
                if (inventoryRunning) throw new InvalidOperationException("an inventory is already running on this reader");
                int r = gb ? Native.UHF_RFID_GB_InventoryContinue(handle, 0, 0) : Native.UHF_RFID_ISO_InventoryContinue(handle, 0, 0);
                if (r != 0) throw new ReaderException(family + "InventoryContinue", r);
                inventoryRunning = true;
            }
            bool failed = false;
            try
            {
                Stopwatch clock = Stopwatch.StartNew();
                var rec = Native.UHF_RFID_TagUii.New();
                while (clock.Elapsed < duration)
                {
                    double left = (duration - clock.Elapsed).TotalMilliseconds;
                    ushort wait = (ushort)Math.Max(1, Math.Min(InventoryFetchMs, Math.Ceiling(left)));
                    int r;
                    lock (Gate)
                    {
                        CheckOpen();
                        r = gb ? Native.UHF_RFID_GB_GetTagUii(handle, ref rec, wait) : Native.UHF_RFID_ISO_GetTagUii(handle, ref rec, wait);
                    }
                    if (r == 0)
                    {
                        var uii = new byte[rec.uiiLen];
                        Array.Copy(rec.uii, uii, uii.Length);
                        yield return new TagRead(uii, rec.reportWord, rec.reportByte1, rec.reportByte2);
                    }
                    else if (r == (int)Native.ResultCode.UHF_RFID_ERR_TIMEOUT ||
                             r == (int)Native.ResultCode.UHF_RFID_ERR_RESPONSE || r > 0 ||
                             r == (int)Native.ResultCode.UHF_RFID_ERR_PARAM)
                    {
                        // No report in this slice; a malformed report (the library
                        // has dropped the input behind it); or a one-byte status
                        // frame of the reader.  The inventory goes on.
                    }
                    else
                    {
                        failed = true;
                        throw new ReaderException(family + "GetTagUii", r);
                    }
                }
            }
            finally
            {
                lock (Gate)
                {
                    inventoryRunning = false;
                    if (!disposed)
                    {
                        int r = gb ? Native.UHF_RFID_GB_InventoryStop(handle, InventoryStopMs) : Native.UHF_RFID_ISO_InventoryStop(handle, InventoryStopMs);
                        // A failure that ended the enumeration is the one to report.
                        if (r != 0 && !failed) throw new ReaderException(family + "InventoryStop", r);
                    }
                }
            }
        }

        // ---- Tag access ----

        /// <summary>Reads wordCount words from every tag in the field, or the one
        /// that access.Uii names.  One report per tag that answered.</summary>
        public IList<TagReport> ReadTag(MemoryBank bank, int wordPtr, int wordCount, TagAccess access = null)
        {
            access = access ?? new TagAccess();
            ushort ptr = Word(wordPtr, "wordPtr");
            if (wordCount < 0 || wordCount > 255) throw new ArgumentOutOfRangeException("wordCount", wordCount, "0 to 255 words");
            return WithFilter(access, () =>
            {
                byte[] pwd = access.Password.Bytes;
                if (access.Gb) Call("UHF_RFID_GB_ReadTag", h => Native.UHF_RFID_GB_ReadTag(h, access.Option, pwd, (byte)bank, ptr, (byte)wordCount));
                else Call("UHF_RFID_ISO_ReadTag", h => Native.UHF_RFID_ISO_ReadTag(h, access.Option, pwd, (byte)bank, ptr, (byte)wordCount));
                return CollectReads(access);
            });
        }

        /// <summary>Writes data (whole 16-bit words, at most 123) to every tag in
        /// the field, or the one that access.Uii names.</summary>
        public IList<TagReport> WriteTag(MemoryBank bank, int wordPtr, byte[] data, TagAccess access = null)
        {
            access = access ?? new TagAccess();
            ushort ptr = Word(wordPtr, "wordPtr");
            CheckWords(data, Native.UHF_RFID_MAX_WRITE_WORDS);
            byte words = (byte)(data.Length / 2);
            return WithFilter(access, () =>
            {
                byte[] pwd = access.Password.Bytes;
                if (access.Gb) Call("UHF_RFID_GB_WriteTag", h => Native.UHF_RFID_GB_WriteTag(h, access.Option, pwd, (byte)bank, ptr, words, data));
                else Call("UHF_RFID_ISO_WriteTag", h => Native.UHF_RFID_ISO_WriteTag(h, access.Option, pwd, (byte)bank, ptr, words, data));
                return CollectAccess(access, access.Gb ? (ushort)0x003F : (ushort)0x0004, "WriteTag");
            });
        }

        /// <summary>Locks or unlocks tag memory; the parameters are the reader's
        /// encoding (ISO sends the first two).</summary>
        public IList<TagReport> LockTag(byte lockParam1, byte lockParam2, byte lockParam3 = 0, TagAccess access = null)
        {
            access = access ?? new TagAccess();
            return WithFilter(access, () =>
            {
                byte[] pwd = access.Password.Bytes;
                if (access.Gb) Call("UHF_RFID_GB_LockTag", h => Native.UHF_RFID_GB_LockTag(h, pwd, lockParam1, lockParam2, lockParam3));
                else Call("UHF_RFID_ISO_LockTag", h => Native.UHF_RFID_ISO_LockTag(h, pwd, lockParam1, lockParam2));
                return CollectAccess(access, access.Gb ? (ushort)0x0041 : (ushort)0x0005, "LockTag");
            });
        }

        /// <summary>Kills the tags whose kill password is killPassword (permanent).</summary>
        public IList<TagReport> KillTag(Password killPassword, TagAccess access = null)
        {
            if (killPassword == null) throw new ArgumentNullException("killPassword");
            access = access ?? new TagAccess();
            return WithFilter(access, () =>
            {
                byte[] pwd = killPassword.Bytes;
                if (access.Gb) Call("UHF_RFID_GB_KillTag", h => Native.UHF_RFID_GB_KillTag(h, pwd));
                else Call("UHF_RFID_ISO_KillTag", h => Native.UHF_RFID_ISO_KillTag(h, pwd));
                return CollectAccess(access, access.Gb ? (ushort)0x0042 : (ushort)0x0006, "KillTag");
            });
        }

        /// <summary>The GB erase: erases wordCount words of every tag in the
        /// field, or the one that access.Uii names (access.Gb is implied).</summary>
        public IList<TagReport> EraseTag(MemoryBank bank, int wordPtr, int wordCount, TagAccess access = null)
        {
            access = access ?? new TagAccess();
            access.Gb = true;
            ushort ptr = Word(wordPtr, "wordPtr");
            if (wordCount < 0 || wordCount > 255) throw new ArgumentOutOfRangeException("wordCount", wordCount, "0 to 255 words");
            return WithFilter(access, () =>
            {
                byte[] pwd = access.Password.Bytes;
                Call("UHF_RFID_GB_EraseTag", h => Native.UHF_RFID_GB_EraseTag(h, access.Option, pwd, (byte)bank, ptr, (byte)wordCount));
                return CollectAccess(access, 0x0040, "EraseTag");
            });
        }

        /// <summary>The ISO block write, on the first tag that answers (narrow
        /// it with access.Uii).  Returns the reader's count of words written; a
        /// tag error throws ReaderException with its UHF_RFID_ERR_TAG_* code.</summary>
        public int BlockWrite(MemoryBank bank, int wordPtr, byte[] data, TagAccess access = null)
        {
            access = access ?? new TagAccess();
            if (access.Gb) throw new NotSupportedException("the block write is an ISO 18000-63 command");
            ushort ptr = Word(wordPtr, "wordPtr");
            CheckWords(data, Native.UHF_RFID_MAX_BLOCK_WRITE_WORDS);
            ushort count = (ushort)(data.Length / 2);
            WithFilter(access, () =>
            {
                Call("UHF_RFID_ISO_BlockWriteTag",
                     h => Native.UHF_RFID_ISO_BlockWriteTag(h, access.Option, access.Password.Bytes, (byte)bank, ptr, ref count, data));
                return 0;
            });
            return count;
        }

        /// <summary>The ISO block erase, on the first tag that answers.  Returns
        /// the reader's count of words erased.</summary>
        public int BlockErase(MemoryBank bank, int wordPtr, int wordCount, TagAccess access = null)
        {
            access = access ?? new TagAccess();
            if (access.Gb) throw new NotSupportedException("the block erase is an ISO 18000-63 command; EraseTag is the GB one");
            ushort ptr = Word(wordPtr, "wordPtr");
            if (wordCount < 1 || wordCount > 65535) throw new ArgumentOutOfRangeException("wordCount", wordCount, "1 to 65535 words");
            ushort count = (ushort)wordCount;
            WithFilter(access, () =>
            {
                Call("UHF_RFID_ISO_BlockEraseTag",
                     h => Native.UHF_RFID_ISO_BlockEraseTag(h, access.Option, access.Password.Bytes, (byte)bank, ptr, ref count));
                return 0;
            });
            return count;
        }

        // The reports of a streamed command, until the reader closes the
        // stream with its status 0x12 frame or none comes for access.Wait.
        IList<TagReport> CollectReads(TagAccess access)
        {
            ushort wait = Milliseconds16(access.Wait, "access.Wait");
            var reports = new List<TagReport>();
            var info = new byte[256];
            var data = new byte[512];
            string operation = access.Gb ? "UHF_RFID_GB_GetReadTagResp" : "UHF_RFID_ISO_GetReadTagResp";
            for (;;)
            {
                byte words = 0;
                int r;
                lock (Gate)
                {
                    CheckOpen();
                    r = access.Gb ? Native.UHF_RFID_GB_GetReadTagResp(handle, info, out words, data, wait)
                                  : Native.UHF_RFID_ISO_GetReadTagResp(handle, info, out words, data, wait);
                }
                if (EndOfStream(r)) return reports;
                if (r != 0) throw new ReaderException(operation, r);
                var d = new byte[2 * words];
                Array.Copy(data, d, d.Length);
                reports.Add(Report(info, d, access.Gb));
            }
        }

        IList<TagReport> CollectAccess(TagAccess access, ushort code, string what)
        {
            ushort wait = Milliseconds16(access.Wait, "access.Wait");
            var reports = new List<TagReport>();
            var buffer = new byte[256];
            string operation = access.Gb ? "UHF_RFID_GB_GetTagResp" : "UHF_RFID_ISO_GetTagResp";
            for (;;)
            {
                int r;
                lock (Gate)
                {
                    CheckOpen();
                    r = access.Gb ? Native.UHF_RFID_GB_GetTagResp(handle, code, buffer, wait)
                                  : Native.UHF_RFID_ISO_GetTagResp(handle, code, buffer, wait);
                }
                if (EndOfStream(r)) return reports;
                if (r != 0) throw new ReaderException(operation + " (" + what + ")", r);
                reports.Add(Report(buffer, new byte[0], access.Gb));
            }
        }

        // The reader closes every stream of tag reports with a one-byte status
        // 0x12 frame; a reader that does not is waited out.
        static bool EndOfStream(int r)
        {
            return r == (int)Native.ResultCode.UHF_RFID_ERR_STATUS_12 || r == (int)Native.ResultCode.UHF_RFID_ERR_TIMEOUT;
        }

        // Buffer layout of the access fetchers: six report bytes, L, L UII bytes.
        static TagReport Report(byte[] buffer, byte[] data, bool gb)
        {
            var bytes = new byte[6];
            Array.Copy(buffer, bytes, 6);
            var uii = new byte[buffer[6]];
            Array.Copy(buffer, 7, uii, 0, uii.Length);
            return new TagReport(bytes, uii, data, gb ? (byte)0x00 : (byte)0xFF);
        }

        // Runs body with only the tag access.Uii taking part, then puts the
        // reader's filter back.  ISO: a Select that sets the SL flag of the
        // matching tag and clears it on the others (mask over the UII, which
        // starts at bit 32 of the EPC bank, after the CRC and PC words), and a
        // Query for SL tags.  GB: a Sort with rule 0 (matching tags take part)
        // over the coding bank, which holds the UII.
        T WithFilter<T>(TagAccess access, Func<T> body)
        {
            if (access.Password == null) throw new ArgumentNullException("access.Password");
            if (access.Uii == null) return body();
            byte[] uii = access.Uii;
            if (uii.Length < 1 || uii.Length > 31) throw new ArgumentException("a UII filter is 1 to 31 bytes");
            if (access.Gb)
            {
                var old = Native.UHF_RFID_GbSortPrm.New();
                Call("UHF_RFID_GB_GetSortPRM", h => Native.UHF_RFID_GB_GetSortPRM(h, ref old));
                var sort = Native.UHF_RFID_GbSortPrm.New();
                sort.target = old.target <= 4 ? old.target : (byte)0;
                sort.rule = 0;
                sort.memBank = (byte)MemoryBank.Epc;
                sort.maskPtr = 0;
                sort.maskLen = (byte)(uii.Length * 8);
                Array.Copy(uii, sort.mask, uii.Length);
                Call("UHF_RFID_GB_SetSortPRM", h => Native.UHF_RFID_GB_SetSortPRM(h, ref sort));
                return Restoring(body, () => Call("UHF_RFID_GB_SetSortPRM", h => Native.UHF_RFID_GB_SetSortPRM(h, ref old)));
            }

            // These reads share their frames with the RF power and frequency
            // reads, and a reader may answer them in that form (-241).  The
            // filter is then put back as "no Select" and the default Query.
            var oldSelect = Native.UHF_RFID_IsoSelectPrm.New();
            var oldQuery = new Native.UHF_RFID_QueryPrm();
            int rs, rq = 0;
            lock (Gate)
            {
                CheckOpen();
                rs = Native.UHF_RFID_ISO_GetSelectPRM(handle, ref oldSelect);
                if (rs == 0) rq = Native.UHF_RFID_ISO_GetQueryPRM(handle, out oldQuery);
            }
            const int response = (int)Native.ResultCode.UHF_RFID_ERR_RESPONSE;
            if (rs == response || rq == response)
            {
                oldSelect = Native.UHF_RFID_IsoSelectPrm.New();
                oldQuery = new Native.UHF_RFID_QueryPrm();
            }
            else if (rs != 0) throw new ReaderException("UHF_RFID_ISO_GetSelectPRM", rs);
            else if (rq != 0) throw new ReaderException("UHF_RFID_ISO_GetQueryPRM", rq);

            var select = Native.UHF_RFID_IsoSelectPrm.New();
            select.selectOption = 1;
            select.target = 4;  // the SL flag
            select.action = 0;  // matching: assert SL; others: deassert
            select.memBank = (byte)MemoryBank.Epc;
            select.maskPtr = 32;
            select.maskLen = (byte)(uii.Length * 8);
            Array.Copy(uii, select.mask, uii.Length);
            Call("UHF_RFID_ISO_SetSelectPRM", h => Native.UHF_RFID_ISO_SetSelectPRM(h, ref select));
            return Restoring(() =>
            {
                Native.UHF_RFID_QueryPrm query = oldQuery;
                query.sel = 3;  // SL tags only
                Call("UHF_RFID_ISO_SetQueryPRM", h => Native.UHF_RFID_ISO_SetQueryPRM(h, ref query));
                return Restoring(body, () => Call("UHF_RFID_ISO_SetQueryPRM", h => Native.UHF_RFID_ISO_SetQueryPRM(h, ref oldQuery)));
            }, () => Call("UHF_RFID_ISO_SetSelectPRM", h => Native.UHF_RFID_ISO_SetSelectPRM(h, ref oldSelect)));
        }

        // Runs body, then restore.  When body fails, its exception is the one
        // that propagates, whatever restore does.
        static T Restoring<T>(Func<T> body, Action restore)
        {
            T result;
            try
            {
                result = body();
            }
            catch
            {
                try { restore(); }
                catch (ReaderException) { }
                throw;
            }
            restore();
            return result;
        }

        // ---- Firmware update ----

        /// <summary>
        /// Carries a firmware image to the reader: the start sub-command, the
        /// reader's "C", the image as XMODEM-style blocks, the end of transfer,
        /// then the reader's reports (the library acknowledges each).  progress
        /// hears of every acknowledged block.  A failure of any step throws
        /// ReaderException; a reader that refuses the start or cannot write the
        /// image throws one with its status as a positive Code.
        /// </summary>
        public FirmwareUpdateResult UpdateFirmware(byte[] image, IProgress<FirmwareProgress> progress = null,
                                                   FirmwareUpdateOptions options = null)
        {
            if (image == null) throw new ArgumentNullException("image");
            if (image.Length == 0) throw new ArgumentException("the image is empty", "image");
            options = options ?? new FirmwareUpdateOptions();
            if (options.BlockSize != 128 && options.BlockSize != 1024)
                throw new ArgumentOutOfRangeException("options.BlockSize", options.BlockSize, "128 or 1024");
            if (options.Retries < 0) throw new ArgumentOutOfRangeException("options.Retries", options.Retries, "0 or more");
            ushort startMs = Milliseconds16(options.StartTimeout, "options.StartTimeout");
            ushort blockMs = Milliseconds16(options.BlockTimeout, "options.BlockTimeout");
            ushort reportMs = Milliseconds16(options.ReportTimeout, "options.ReportTimeout");
            byte[] start = options.StartData ?? (options.Checksum ? new byte[] { 0x01 } : new byte[0]);
            if (start.Length > 254) throw new ArgumentException("the start sub-command carries at most 254 bytes");
            List<byte[]> blocks = Xmodem.Split(image, options.BlockSize, options.Checksum);

            // 1. Update mode.  The reply's status comes back unmapped.
            Call("UHF_RFID_GRL_Update",
                 h => Native.UHF_RFID_GRL_Update(h, options.StartAction, (ushort)start.Length, start.Length == 0 ? null : start, 2000));

            // 2. The reader's "C", the blocks and the end of transfer.
            Call("UHF_RFID_GRL_Update", h => Native.UHF_RFID_GRL_Update(h, Native.UHF_RFID_UPDATE_WAIT_START, 0, null, startMs));
            if (progress != null) progress.Report(new FirmwareProgress(0, blocks.Count));
            int retries = 0;
            for (int i = 0; i < blocks.Count; ++i)
            {
                retries += SendBlock(blocks[i], blockMs, options.Retries);
                if (progress != null) progress.Report(new FirmwareProgress(i + 1, blocks.Count));
            }
            retries += SendBlock(new[] { Xmodem.Eot }, blockMs, options.Retries);

            // 3. The reports: a 16-byte one first, then the 17-byte one whose
            // first byte is the outcome (0: written).  A report of the wrong
            // length is rejected by the library and sent again by the reader.
            int rejected = 0;
            for (;;)
            {
                byte length = 0, outcome = 0;
                int r;
                lock (Gate)
                {
                    CheckOpen();
                    r = Native.UHF_RFID_GRL_RecvUpdate(handle, out length, out outcome, reportMs);
                }
                if (r == (int)Native.ResultCode.UHF_RFID_ERR_RESPONSE && ++rejected <= 5) continue;
                if (r != 0) throw new ReaderException("UHF_RFID_GRL_RecvUpdate", r);
                if (length == 16) continue;
                if (outcome != 0) throw new ReaderException("UHF_RFID_GRL_RecvUpdate (outcome of the update)", outcome);
                return new FirmwareUpdateResult(blocks.Count, retries);
            }
        }

        // Sends one block; tries it again after a timeout or a stray answer
        // (the library itself resends on NAK).  Returns the further tries.
        int SendBlock(byte[] block, ushort timeoutMs, int retries)
        {
            for (int attempt = 0; ; ++attempt)
            {
                int r;
                lock (Gate)
                {
                    CheckOpen();
                    r = Native.UHF_RFID_GRL_Update(handle, Native.UHF_RFID_UPDATE_SEND_BLOCK, (ushort)block.Length, block, timeoutMs);
                }
                if (r == 0) return attempt;
                bool again = r == (int)Native.ResultCode.UHF_RFID_ERR_TIMEOUT || r == (int)Native.ResultCode.UHF_RFID_ERR_RESPONSE;
                if (!again || attempt >= retries) throw new ReaderException("UHF_RFID_GRL_Update (block " + block[1] + ")", r);
            }
        }

        // ---- Log and sensitivity test ----

        /// <summary>Sets how many bytes of log the reader sends.</summary>
        public void SetLogLength(ushort length)
        {
            Call("UHF_RFID_TEST_SetLogLen", h => Native.UHF_RFID_TEST_SetLogLen(h, length));
        }

        /// <summary>Asks the reader for its log and collects the frames until
        /// none comes for frameTimeout (default 500 ms).</summary>
        public byte[] ReadLog(TimeSpan? frameTimeout = null)
        {
            ushort wait = Milliseconds16(frameTimeout ?? TimeSpan.FromMilliseconds(500), "frameTimeout");
            var log = new MemoryStream();
            var data = new byte[256];
            lock (Gate)
            {
                CheckOpen();
                int r = Native.UHF_RFID_TEST_ReadLog(handle);
                if (r != 0) throw new ReaderException("UHF_RFID_TEST_ReadLog", r);
                for (;;)
                {
                    byte length;
                    r = Native.UHF_RFID_TEST_GetReadLogResp(handle, out length, data, wait);
                    if (r == (int)Native.ResultCode.UHF_RFID_ERR_TIMEOUT) return log.ToArray();
                    if (r != 0) throw new ReaderException("UHF_RFID_TEST_GetReadLogResp", r);
                    log.Write(data, 0, length);
                }
            }
        }

        /// <summary>Runs the reader's sensitivity test; the library writes the
        /// data of its frames to the file at path (created, or emptied), which
        /// may name any file the platform can: the path goes to the library as
        /// UTF-16.  Each frame must come within frameTimeout (default 2 s).</summary>
        public void SensitivityTest(string path, byte mode = 0, uint parameter = 0, TimeSpan? frameTimeout = null)
        {
            if (path == null) throw new ArgumentNullException("path");
            int ms = (int)Milliseconds(frameTimeout ?? TimeSpan.FromSeconds(2), int.MaxValue, "frameTimeout");
            Call("UHF_RFID_TEST_TestSensitivity", h => Native.UHF_RFID_TEST_TestSensitivity(h, mode, parameter, ms, path));
        }

        // ---- Helpers ----

        void CheckOpen()
        {
            if (disposed) throw new ObjectDisposedException("Reader");
        }

        // One call of the library under the gate; a failure throws.
        void Call(string operation, Func<uint, int> call)
        {
            int r;
            lock (Gate)
            {
                CheckOpen();
                r = call(handle);
            }
            if (r != 0) throw new ReaderException(operation, r);
        }

        static uint Milliseconds(TimeSpan t, uint max, string name)
        {
            double ms = Math.Ceiling(t.TotalMilliseconds);
            if (ms < 1 || ms > max) throw new ArgumentOutOfRangeException(name, t, "1 ms to " + max + " ms");
            return (uint)ms;
        }

        static ushort Milliseconds16(TimeSpan t, string name)
        {
            return (ushort)Milliseconds(t, ushort.MaxValue, name);
        }

        static ushort Word(int value, string name)
        {
            if (value < 0 || value > 65535) throw new ArgumentOutOfRangeException(name, value, "0 to 65535");
            return (ushort)value;
        }

        static void CheckWords(byte[] data, int maxWords)
        {
            if (data == null) throw new ArgumentNullException("data");
            if (data.Length == 0 || data.Length % 2 != 0 || data.Length > 2 * maxWords)
                throw new ArgumentException("data must be whole 16-bit words: an even number of bytes, 2 to " + 2 * maxWords, "data");
        }
    }
}
