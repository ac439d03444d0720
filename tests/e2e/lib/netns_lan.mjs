// A private LAN for end-to-end runs: hosts 1..N, each a network namespace with an eth0 at
// 192.0.2.i/24, joined by a bridge in a namespace of its own, so nothing here touches the
// machine's own interfaces. Local ports in every host come from 40000-60999, away from the
// program's fixed ports (a client that drew 38888 could connect to itself and hold it).
//
// Needs root (ip netns). NetnsLan.create answers { lan } or { whyNot }.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';

function ip(args) {
  const run = spawnSync('ip', args, { stdio: ['ignore', 'ignore', 'pipe'], encoding: 'utf8' });
  return run.status === 0 ? '' : `ip ${args.join(' ')}: ${(run.stderr || '').trim() || `exit ${run.status}`}`;
}

function processGone(pid) {
  try {
    process.kill(pid, 0);
    return false;
  } catch (error) {
    return error.code === 'ESRCH';
  }
}

export class NetnsLan {
  static create(hosts) {
    if (process.getuid() !== 0) {
      return { whyNot: 'network namespaces need root (ip netns); this test only runs inside them' };
    }
    NetnsLan.removeStale();
    const lan = new NetnsLan(hosts);
    const failure = lan.build();
    if (failure) {
      lan.destroy();
      return { whyNot: `cannot create network namespaces with ip netns (${failure})` };
    }
    return { lan };
  }

  // A test's LAN of `hosts` hosts, or the end of the test as skipped (exit code 77) with the reason.
  static createOrSkip(hosts) {
    const { lan, whyNot } = NetnsLan.create(hosts);
    if (!lan) {
      console.log(`skipped: ${whyNot}`);
      process.exit(77);
    }
    return lan;
  }

  // Namespaces of earlier runs that were killed before they cleaned up: ours are named
  // "vme<pid>-...", and only those whose process is gone are removed.
  static removeStale() {
    let names = [];
    try {
      names = fs.readdirSync('/run/netns');
    } catch {
      return;
    }
    for (const name of names) {
      const match = /^vme(\d+)-/.exec(name);
      if (match && processGone(Number(match[1]))) ip(['netns', 'del', name]);
    }
  }

  constructor(hosts) {
    this.hosts = hosts;
    this.prefix = `vme${process.pid}`;
    this.created = [];
  }

  host(i) {
    return `${this.prefix}-h${i}`;
  }

  static address(i) {
    return `192.0.2.${i}`;
  }

  // Host i's link address: fixed, so that the others' neighbour entries can name it.
  static mac(i) {
    return `02:00:c0:00:02:${(i & 0xff).toString(16).padStart(2, '0')}`;
  }

  step(args) {
    const failure = ip(args);
    if (failure) throw new Error(failure);
  }

  addNamespace(name) {
    this.step(['netns', 'add', name]);
    this.created.push(name);
  }

  build() {
    try {
      const bridge = `${this.prefix}-br`;
      this.addNamespace(bridge);
      this.step(['-n', bridge, 'link', 'add', 'br0', 'type', 'bridge']);
      this.step(['-n', bridge, 'link', 'set', 'br0', 'up']);
      this.step(['-n', bridge, 'link', 'set', 'lo', 'up']);
      for (let i = 1; i <= this.hosts; i += 1) {
        const h = this.host(i);
        const port = `b${i}`;
        // The pair is made inside the host and its far end moved straight into the bridge's
        // namespace: no interface ever appears in the machine's own namespace.
        this.addNamespace(h);
        this.step(['-n', h, 'link', 'add', 'eth0', 'address', NetnsLan.mac(i), 'type', 'veth', 'peer', 'name', port, 'netns', bridge]);
        this.step(['-n', bridge, 'link', 'set', port, 'master', 'br0', 'up']);
        this.step(['-n', h, 'addr', 'add', `${NetnsLan.address(i)}/24`, 'brd', '+', 'dev', 'eth0']);
        this.step(['-n', h, 'link', 'set', 'eth0', 'up']);
        this.step(['-n', h, 'link', 'set', 'lo', 'up']);
        this.step(['-n', h, 'route', 'add', 'default', 'dev', 'eth0']);
        const range = spawnSync('ip', ['netns', 'exec', h, 'sh', '-c',
          'echo "40000 60999" > /proc/sys/net/ipv4/ip_local_port_range'], { stdio: 'ignore' });
        if (range.status !== 0) throw new Error(`cannot narrow the local port range in ${h}`);
      }
      // The kernel keeps one neighbour table for all namespaces (1024 entries by default), and
      // the scans of the programs and tests running beside this one fill it with the silent
      // addresses they probe. A host that then finds no room for its peer's entry drops the
      // packet; even a broadcast needs an entry. Fixed entries for the LAN's own addresses take
      // no room in that table.
      for (let i = 1; i <= this.hosts; i += 1) {
        const entries = [['192.0.2.255', 'ff:ff:ff:ff:ff:ff'], ['255.255.255.255', 'ff:ff:ff:ff:ff:ff']];
        for (let j = 1; j <= this.hosts; j += 1) {
          if (j !== i) entries.push([NetnsLan.address(j), NetnsLan.mac(j)]);
        }
        for (const [address, link] of entries) {
          this.step(['-n', this.host(i), 'neigh', 'replace', address, 'lladdr', link, 'nud', 'permanent', 'dev', 'eth0']);
        }
      }
      return '';
    } catch (error) {
      return error.message;
    }
  }

  // A command on host i (through ip netns exec); the child process.
  spawnIn(i, command, args, options = {}) {
    return spawn('ip', ['netns', 'exec', this.host(i), command, ...args], options);
  }

  // The same, waited for: { status, stdout, stderr }.
  runIn(i, command, args, options = {}) {
    return spawnSync('ip', ['netns', 'exec', this.host(i), command, ...args], { encoding: 'utf8', ...options });
  }

  // Refuses a host that sees interfaces other than this LAN's (the run would leak).
  checkIsolated(i) {
    const run = this.runIn(i, 'ip', ['-o', 'link', 'show']);
    if (run.status !== 0) return `cannot list the interfaces of ${this.host(i)}`;
    for (const line of run.stdout.split('\n').filter(Boolean)) {
      const name = line.split(':')[1].trim().split('@')[0];
      if (name !== 'lo' && name !== 'eth0') return `unexpected interface ${name} in ${this.host(i)}`;
    }
    return '';
  }

  destroy() {
    for (const name of this.created.reverse()) ip(['netns', 'del', name]);
    this.created = [];
  }
}
