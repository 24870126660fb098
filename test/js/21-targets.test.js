'use strict';
// Connect targets as URLs and file paths, in every API that takes one.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { pathToFileURL } = require('url');
const zelk = require('../..');
const zp = require('../../lib/promises');
const { connectParams } = require('../../lib/target');
const { tmpDir, freshDatabase, open } = require('./helpers');
const { serverSkip } = require('./backends');

test('server URLs become server parameters', () => {
  const ca = path.join(tmpDir, 'targets-ca.pem');
  fs.writeFileSync(ca, 'CA PEM');
  const cases = [
    ['postgres://u:p%40ss@db1:5433/app', { user: 'u', password: 'p@ss', host: 'db1', port: '5433', database: 'app' }],
    ['postgresql://db1', { host: 'db1' }],
    ['postgres://', { host: 'localhost' }],
    ['postgres://@/app?user=me', { user: 'me', host: 'localhost', database: 'app' }],
    ['postgres://[::1]:5432,db2,db3:7/x', { hosts: [{ host: '::1', port: '5432' }, { host: 'db2' }, { host: 'db3', port: '7' }], database: 'x' }],
    ['postgres://ignored/x?host=%2Ftmp&port=6000&dbname=y', { host: '/tmp', port: '6000', database: 'y' }],
    ['postgres://a,b/x?port=1,2', { hosts: [{ host: 'a', port: '1' }, { host: 'b', port: '2' }], database: 'x' }],
    ['postgres://h/d?sslmode=disable&connect_timeout=3', { host: 'h', database: 'd', ENCRYPT: 'FALSE', CONNECTTIMEOUT: '3000' }],
    ['postgres://h?sslmode=prefer', { host: 'h' }],
    ['postgres://h?sslmode=require', { host: 'h', ENCRYPT: 'TRUE' }],
    [`postgres://h?sslmode=verify-full&sslrootcert=${ca}`, { host: 'h', ca: 'CA PEM' }],
    [`postgres://h?sslmode=verify-ca&sslrootcert=${ca}`, { host: 'h', ca: 'CA PEM', sslValidateCertificate: 'FALSE' }],
    [`postgres://h?sslcert=${ca}&sslkey=${ca}`, { host: 'h', cert: 'CA PEM', key: 'CA PEM' }],
    ['postgres://h?currentSchema=s&pooling=TRUE', { host: 'h', currentSchema: 's', pooling: 'TRUE' }],
  ];
  for (const [url, expected] of cases) assert.deepStrictEqual(connectParams(url), expected, url);
  assert.deepStrictEqual(connectParams(new URL('postgres://u@h:1/d')), { user: 'u', host: 'h', port: '1', database: 'd' });
});

test('file URLs and paths become database files; connection strings and the rest pass through', () => {
  assert.deepStrictEqual(connectParams('file:///tmp/a%20b.db'), { databaseName: '/tmp/a b.db' });
  assert.deepStrictEqual(connectParams('file:rel/x.db?pooling=TRUE'), { databaseName: 'rel/x.db', pooling: 'TRUE' });
  assert.deepStrictEqual(connectParams('/tmp/app.db'), { databaseName: '/tmp/app.db' });
  assert.deepStrictEqual(connectParams('app.db'), { databaseName: 'app.db' });
  for (const same of ['databaseName=/tmp/a.db', 'hostname=x', '', undefined, null, 5]) {
    assert.strictEqual(connectParams(same), same);
  }
  const plain = { databaseName: 'x.db', pooling: true };
  assert.strictEqual(connectParams(plain), plain);
});

const MALFORMED = [
  ['postgres://u:secret@h:99999/d', /port "99999"/],
  ['postgres://h:x/d', /port "x"/],
  ['postgres://[::1/d', /no closing "\]"/],
  ['postgres://a,,b/d', /host in the list is empty/],
  ['postgres://h/%zz', /percent-encoding/],
  ['postgres://h/d?sslmode=sometimes', /unknown sslmode "sometimes"/],
  ['postgres://h/d?sslmode=verify-full&sslrootcert=/nonexistent/ca.pem', /cannot read sslrootcert/],
  ['postgres://h/d?flag', /"flag" is not name=value/],
  ['postgres://h/d#frag', /fragment/],
  ['mysql://h/d', /scheme is not postgres:, postgresql: or file:/],
  ['file://remotehost/x.db', /Invalid connection URL/],
];

test('a malformed URL is refused as an argument error in every API, its password hidden', async () => {
  for (const [url, reason] of MALFORMED) {
    const conn = zelk.createConnection();
    assert.throws(() => conn.connect(url), (err) => {
      assert.strictEqual(err.code, -20002);
      assert.strictEqual(err.sqlState, 'HY000');
      assert.match(err.message, /^Invalid connection URL "/);
      assert.match(err.message, reason);
      assert.ok(!err.message.includes('secret'), err.message);
      return true;
    }, url);
    assert.strictEqual(conn.state(), 'disconnected');
  }
  const [url] = MALFORMED[0];
  assert.throws(() => zelk.createConnection(url), { code: -20002 });
  let returned = false;
  const viaCallback = new Promise((resolve) => {
    zelk.createConnection().connect(url, (err) => resolve({ err, returned }));
  });
  returned = true;
  const result = await viaCallback;
  assert.strictEqual(result.returned, true);
  assert.strictEqual(result.err.code, -20002);
  await assert.rejects(zp.connect(url), { code: -20002 });
  await assert.rejects(zp.connect(new URL('http://h/d')), { code: -20002 });
});

test('file URLs and paths open the named file in every API', async () => {
  const file = freshDatabase();
  const writer = open(pathToFileURL(file).href);
  writer.exec("CREATE TABLE t (v VARCHAR(9)); INSERT INTO t VALUES ('kept')");
  writer.disconnect();
  assert.ok(fs.existsSync(file));

  const readers = [
    () => { const c = zelk.createConnection(file); c.connect(); return c; },
    () => { const c = zelk.createConnection(); c.connect(pathToFileURL(file)); return c; },
  ];
  for (const open of readers) {
    const conn = open();
    assert.deepStrictEqual(conn.exec('SELECT v FROM t'), [{ v: 'kept' }]);
    conn.disconnect();
  }
  const pconn = await zp.connect(`file:${path.relative(process.cwd(), file)}`);
  assert.deepStrictEqual(await pconn.exec('SELECT v FROM t'), [{ v: 'kept' }]);
  await pconn.disconnect();
});

test('server URLs reach the server: host lists, sslmode', { skip: serverSkip }, async () => {
  const env = process.env;
  const login = `${encodeURIComponent(env.ZELK_PG_USER)}:${encodeURIComponent(env.ZELK_PG_PASSWORD)}`;
  const at = `127.0.0.1:${env.ZELK_PG_PORT}/${env.ZELK_PG_DATABASE}`;
  const where = 'SELECT current_user AS u, current_database() AS d, ' +
    '(SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()) AS tls';
  const expected = (tls) => [{ u: env.ZELK_PG_USER, d: env.ZELK_PG_DATABASE, tls }];
  const cases = [
    [`postgres://${login}@${at}?sslmode=disable`, false],
    // The first host refuses; the list goes on to the second.
    [`postgresql://${login}@127.0.0.1:1,${at}?sslmode=require`, true],
    [`postgres://${login}@${at}?sslmode=verify-full&sslrootcert=${encodeURIComponent(env.ZELK_PG_CA)}`, true],
  ];
  for (const [url, tls] of cases) {
    const conn = await zp.connect(url);
    assert.deepStrictEqual(await conn.exec(where), expected(tls), url);
    await conn.disconnect();
  }
});
