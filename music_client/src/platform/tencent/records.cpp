/*
 * Turns parsed JSON values of QQ Music replies into the T records, with one decode_value overload
 * for each record. An overload names its keys to a Record, reads them by position into a fresh
 * struct and returns what finish makes of the two. The unnamed Type argument only selects the
 * overload, and the overloads share no state. Nested members have overloads of their own, so a
 * search reply passes through result, data, then body and meta. The key lists repeat those of the
 * fields_of functions in records.hpp, in the same order, so change both together.
 */
#include "platform/tencent/records.hpp"

// Reply record decoders: each lists its members' JSON keys in declared order.

namespace qb::music::tencent {

using decode::Record;

// The number given to read is a place in the key list: 0 is "mid" and 1 is "name". A key inserted
// between them would need the later reads renumbered.
Result<TSongSinger> decode_value(const Value& v, Type<TSongSinger>) {
  Record r(v, "TSongSinger", {{"mid"}, {"name"}});
  TSongSinger out;
  r.read(0, out.mid);
  r.read(1, out.name);
  return r.finish(std::move(out));
}

// The pmid is a separate key from mid, and it is the one album_cover_url takes, so the two must
// not be swapped although both are strings.
Result<TSongAlbum> decode_value(const Value& v, Type<TSongAlbum>) {
  Record r(v, "TSongAlbum", {{"mid"}, {"name"}, {"pmid"}});
  TSongAlbum out;
  r.read(0, out.mid);
  r.read(1, out.name);
  r.read(2, out.pmid);
  return r.finish(std::move(out));
}

// This decoder serves two replies: search lists hold TSong directly, and artist pages hold it
// inside TSingerSongItem. A changed key here affects both. The singer key holds a list, while
// album holds a single object.
Result<TSong> decode_value(const Value& v, Type<TSong>) {
  Record r(v, "TSong", {{"mid"}, {"name"}, {"singer"}, {"album"}});
  TSong out;
  r.read(0, out.mid);
  r.read(1, out.name);
  r.read(2, out.singer);
  r.read(3, out.album);
  return r.finish(std::move(out));
}

// The play path goes into a std::optional, so the conversion can tell an absent path from a text.
// The other two members are plain strings and have no such state.
Result<TMidUrlInfo> decode_value(const Value& v, Type<TMidUrlInfo>) {
  Record r(v, "TMidUrlInfo", {{"filename"}, {"songmid"}, {"purl"}});
  TMidUrlInfo out;
  r.read(0, out.filename);
  r.read(1, out.songmid);
  r.read(2, out.purl);
  return r.finish(std::move(out));
}

Result<TUrlData> decode_value(const Value& v, Type<TUrlData>) {
  Record r(v, "TUrlData", {{"midurlinfo"}});
  TUrlData out;
  r.read(0, out.midurlinfo);
  return r.finish(std::move(out));
}

// Layers such as this one carry a single key. They exist so that the nesting of the structs
// mirrors the nesting of the JSON.
Result<TUrlResult> decode_value(const Value& v, Type<TUrlResult>) {
  Record r(v, "TUrlResult", {{"data"}});
  TUrlResult out;
  r.read(0, out.data);
  return r.finish(std::move(out));
}

Result<TUrlResponse> decode_value(const Value& v, Type<TUrlResponse>) {
  Record r(v, "TUrlResponse", {{"result"}});
  TUrlResponse out;
  r.read(0, out.result);
  return r.finish(std::move(out));
}

// The key text must keep the service's spelling, since JSON keys are case-sensitive: "singerMID"
// fills singer_mid. Only the position links the two names.
Result<TSinger> decode_value(const Value& v, Type<TSinger>) {
  Record r(v, "TSinger", {{"singerMID"}, {"singerName"}, {"singerPic"}});
  TSinger out;
  r.read(0, out.singer_mid);
  r.read(1, out.singer_name);
  r.read(2, out.singer_pic);
  return r.finish(std::move(out));
}

// The singer keys sit at positions 3 and 4 here but at 0 and 1 in TSinger, so reads copied from
// one to the other need new numbers.
Result<TAlbum> decode_value(const Value& v, Type<TAlbum>) {
  Record r(v, "TAlbum", {{"albumMID"}, {"albumName"}, {"albumPic"}, {"singerMID"}, {"singerName"}});
  TAlbum out;
  r.read(0, out.album_mid);
  r.read(1, out.album_name);
  r.read(2, out.album_pic);
  r.read(3, out.singer_mid);
  r.read(4, out.singer_name);
  return r.finish(std::move(out));
}

Result<TSonglist> decode_value(const Value& v, Type<TSonglist>) {
  Record r(v, "TSonglist", {{"dissid"}, {"dissname"}, {"imgurl"}});
  TSonglist out;
  r.read(0, out.dissid);
  r.read(1, out.dissname);
  r.read(2, out.imgurl);
  return r.finish(std::move(out));
}

// The four search lists have the same shape, an object with one "list" key. What differs is the
// entry type, which comes from the vector member and not from anything written here.
Result<TSearchSongList> decode_value(const Value& v, Type<TSearchSongList>) {
  Record r(v, "TSearchSongList", {{"list"}});
  TSearchSongList out;
  r.read(0, out.list);
  return r.finish(std::move(out));
}

Result<TSearchSingerList> decode_value(const Value& v, Type<TSearchSingerList>) {
  Record r(v, "TSearchSingerList", {{"list"}});
  TSearchSingerList out;
  r.read(0, out.list);
  return r.finish(std::move(out));
}

Result<TSearchAlbumList> decode_value(const Value& v, Type<TSearchAlbumList>) {
  Record r(v, "TSearchAlbumList", {{"list"}});
  TSearchAlbumList out;
  r.read(0, out.list);
  return r.finish(std::move(out));
}

Result<TSearchSonglistList> decode_value(const Value& v, Type<TSearchSonglistList>) {
  Record r(v, "TSearchSonglistList", {{"list"}});
  TSearchSonglistList out;
  r.read(0, out.list);
  return r.finish(std::move(out));
}

Result<TSearchBody> decode_value(const Value& v, Type<TSearchBody>) {
  Record r(v, "TSearchBody", {{"song"}, {"singer"}, {"album"}, {"songlist"}});
  TSearchBody out;
  r.read(0, out.song);
  r.read(1, out.singer);
  r.read(2, out.album);
  r.read(3, out.songlist);
  return r.finish(std::move(out));
}

// The page number is signed, so a negative value fits and is passed on unchanged by this function.
Result<TSearchMeta> decode_value(const Value& v, Type<TSearchMeta>) {
  Record r(v, "TSearchMeta", {{"nextpage"}});
  TSearchMeta out;
  r.read(0, out.nextpage);
  return r.finish(std::move(out));
}

// Entries come from body and paging from meta. The reads are not checked one by one; finish is the
// single exit, so a problem in either half has to be reported there.
Result<TSearchData> decode_value(const Value& v, Type<TSearchData>) {
  Record r(v, "TSearchData", {{"body"}, {"meta"}});
  TSearchData out;
  r.read(0, out.body);
  r.read(1, out.meta);
  return r.finish(std::move(out));
}

Result<TSearchResult> decode_value(const Value& v, Type<TSearchResult>) {
  Record r(v, "TSearchResult", {{"data"}});
  TSearchResult out;
  r.read(0, out.data);
  return r.finish(std::move(out));
}

Result<TSearchResponse> decode_value(const Value& v, Type<TSearchResponse>) {
  Record r(v, "TSearchResponse", {{"result"}});
  TSearchResponse out;
  r.read(0, out.result);
  return r.finish(std::move(out));
}

// Both texts stay in Base64 at this stage, since nothing here decodes them. The translation has an
// optional target, the lyric does not.
Result<TLyricData> decode_value(const Value& v, Type<TLyricData>) {
  Record r(v, "TLyricData", {{"lyric"}, {"trans"}});
  TLyricData out;
  r.read(0, out.lyric);
  r.read(1, out.trans);
  return r.finish(std::move(out));
}

Result<TLyricResult> decode_value(const Value& v, Type<TLyricResult>) {
  Record r(v, "TLyricResult", {{"data"}});
  TLyricResult out;
  r.read(0, out.data);
  return r.finish(std::move(out));
}

Result<TLyricResponse> decode_value(const Value& v, Type<TLyricResponse>) {
  Record r(v, "TLyricResponse", {{"result"}});
  TLyricResponse out;
  r.read(0, out.result);
  return r.finish(std::move(out));
}

Result<TRecommendSonglistCard> decode_value(const Value& v, Type<TRecommendSonglistCard>) {
  Record r(v, "TRecommendSonglistCard", {{"id"}, {"title"}, {"cover"}});
  TRecommendSonglistCard out;
  r.read(0, out.id);
  r.read(1, out.title);
  r.read(2, out.cover);
  return r.finish(std::move(out));
}

// The target is a decode::Single and not a vector, so the one-card rule comes from the member's
// type and not from this function.
Result<TRecommendSonglistNiche> decode_value(const Value& v, Type<TRecommendSonglistNiche>) {
  Record r(v, "TRecommendSonglistNiche", {{"v_card"}});
  TRecommendSonglistNiche out;
  r.read(0, out.v_card);
  return r.finish(std::move(out));
}

Result<TRecommendSonglistShelf> decode_value(const Value& v, Type<TRecommendSonglistShelf>) {
  Record r(v, "TRecommendSonglistShelf", {{"v_niche"}});
  TRecommendSonglistShelf out;
  r.read(0, out.v_niche);
  return r.finish(std::move(out));
}

Result<TRecommendSonglistData> decode_value(const Value& v, Type<TRecommendSonglistData>) {
  Record r(v, "TRecommendSonglistData", {{"v_shelf"}});
  TRecommendSonglistData out;
  r.read(0, out.v_shelf);
  return r.finish(std::move(out));
}

Result<TRecommendSonglistResult> decode_value(const Value& v, Type<TRecommendSonglistResult>) {
  Record r(v, "TRecommendSonglistResult", {{"data"}});
  TRecommendSonglistResult out;
  r.read(0, out.data);
  return r.finish(std::move(out));
}

Result<TRecommendSonglistResponse> decode_value(const Value& v, Type<TRecommendSonglistResponse>) {
  Record r(v, "TRecommendSonglistResponse", {{"result"}});
  TRecommendSonglistResponse out;
  r.read(0, out.result);
  return r.finish(std::move(out));
}

// A toplist song has a title and a singer name but no mid, so it cannot stand in for a TSong.
Result<TToplistSong> decode_value(const Value& v, Type<TToplistSong>) {
  Record r(v, "TToplistSong", {{"title"}, {"singerName"}});
  TToplistSong out;
  r.read(0, out.title);
  r.read(1, out.singer_name);
  return r.finish(std::move(out));
}

// The targets differ in type: topId fills an unsigned number, the next three keys fill strings,
// and song fills a vector of TToplistSong. The "title" key here is the toplist's own, not that of
// a song.
Result<TToplistItem> decode_value(const Value& v, Type<TToplistItem>) {
  Record r(v, "TToplistItem", {{"topId"}, {"title"}, {"intro"}, {"headPicUrl"}, {"song"}});
  TToplistItem out;
  r.read(0, out.top_id);
  r.read(1, out.title);
  r.read(2, out.intro);
  r.read(3, out.head_pic_url);
  r.read(4, out.song);
  return r.finish(std::move(out));
}

Result<TToplistGroup> decode_value(const Value& v, Type<TToplistGroup>) {
  Record r(v, "TToplistGroup", {{"toplist"}});
  TToplistGroup out;
  r.read(0, out.toplist);
  return r.finish(std::move(out));
}

// Toplists lie two lists deep: the second toplist of the first group is group[0].toplist[1].
Result<TToplistData> decode_value(const Value& v, Type<TToplistData>) {
  Record r(v, "TToplistData", {{"group"}});
  TToplistData out;
  r.read(0, out.group);
  return r.finish(std::move(out));
}

Result<TToplistResult> decode_value(const Value& v, Type<TToplistResult>) {
  Record r(v, "TToplistResult", {{"data"}});
  TToplistResult out;
  r.read(0, out.data);
  return r.finish(std::move(out));
}

Result<TToplistResponse> decode_value(const Value& v, Type<TToplistResponse>) {
  Record r(v, "TToplistResponse", {{"result"}});
  TToplistResponse out;
  r.read(0, out.result);
  return r.finish(std::move(out));
}

// This half of the artist reply spells its keys with underscores, while the song half uses
// "totalNum" and "songList". Keep each spelling as it is.
Result<TSingerBasicInfo> decode_value(const Value& v, Type<TSingerBasicInfo>) {
  Record r(v, "TSingerBasicInfo", {{"singer_mid"}, {"name"}, {"singer_pmid"}});
  TSingerBasicInfo out;
  r.read(0, out.singer_mid);
  r.read(1, out.name);
  r.read(2, out.singer_pmid);
  return r.finish(std::move(out));
}

Result<TSingerExInfo> decode_value(const Value& v, Type<TSingerExInfo>) {
  Record r(v, "TSingerExInfo", {{"desc"}});
  TSingerExInfo out;
  r.read(0, out.desc);
  return r.finish(std::move(out));
}

Result<TSingerPic> decode_value(const Value& v, Type<TSingerPic>) {
  Record r(v, "TSingerPic", {{"pic"}});
  TSingerPic out;
  r.read(0, out.pic);
  return r.finish(std::move(out));
}

// The picture is an optional record, so an artist can be held without one. The basic and extra
// info are plain members.
Result<TSingerInfoItem> decode_value(const Value& v, Type<TSingerInfoItem>) {
  Record r(v, "TSingerInfoItem", {{"basic_info"}, {"ex_info"}, {"pic"}});
  TSingerInfoItem out;
  r.read(0, out.basic_info);
  r.read(1, out.ex_info);
  r.read(2, out.pic);
  return r.finish(std::move(out));
}

Result<TSingerInfoData> decode_value(const Value& v, Type<TSingerInfoData>) {
  Record r(v, "TSingerInfoData", {{"singer_list"}});
  TSingerInfoData out;
  r.read(0, out.singer_list);
  return r.finish(std::move(out));
}

// This answers one of the two request entries of the artist page. It starts at "data", with no
// "result" layer around it.
Result<TSingerInfo> decode_value(const Value& v, Type<TSingerInfo>) {
  Record r(v, "TSingerInfo", {{"data"}});
  TSingerInfo out;
  r.read(0, out.data);
  return r.finish(std::move(out));
}

// The song is wrapped in an object under "songInfo". This thin layer lets the artist page use the
// TSong decoder unchanged.
Result<TSingerSongItem> decode_value(const Value& v, Type<TSingerSongItem>) {
  Record r(v, "TSingerSongItem", {{"songInfo"}});
  TSingerSongItem out;
  r.read(0, out.song_info);
  return r.finish(std::move(out));
}

// The total is read from its own key and is not compared with the list: a total of 120 beside 30
// songs gives total_num 120 and a vector of 30.
Result<TSingerSongsData> decode_value(const Value& v, Type<TSingerSongsData>) {
  Record r(v, "TSingerSongsData", {{"totalNum"}, {"songList"}});
  TSingerSongsData out;
  r.read(0, out.total_num);
  r.read(1, out.song_list);
  return r.finish(std::move(out));
}

Result<TSingerSongs> decode_value(const Value& v, Type<TSingerSongs>) {
  Record r(v, "TSingerSongs", {{"data"}});
  TSingerSongs out;
  r.read(0, out.data);
  return r.finish(std::move(out));
}

// The other responses have a single "result" key at the top, but this one has two named keys, one
// for each request entry. Both halves are read into one record, so the conversion gets them
// together.
Result<TSingerDetailResponse> decode_value(const Value& v, Type<TSingerDetailResponse>) {
  Record r(v, "TSingerDetailResponse", {{"singer_info"}, {"singer_songs"}});
  TSingerDetailResponse out;
  r.read(0, out.singer_info);
  r.read(1, out.singer_songs);
  return r.finish(std::move(out));
}

// Eight keys fill positions 0 to 7. Neighbours often share a type, so a wrong number still
// compiles: swapping 4 and 5 would put the creation time into the expiry. The times are stored as
// sent, and into_token does any arithmetic on them.
Result<TLoginInfoData> decode_value(const Value& v, Type<TLoginInfoData>) {
  Record r(v, "TLoginInfoData", {{"musicid"}, {"musickey"}, {"refresh_token"}, {"refresh_key"}, {"expired_at"}, {"musickeyCreateTime"}, {"keyExpiresIn"}, {"loginType"}});
  TLoginInfoData out;
  r.read(0, out.musicid);
  r.read(1, out.musickey);
  r.read(2, out.refresh_token);
  r.read(3, out.refresh_key);
  r.read(4, out.expired_at);
  r.read(5, out.musickey_create_time);
  r.read(6, out.key_expires_in);
  r.read(7, out.login_type);
  return r.finish(std::move(out));
}

Result<TLoginInfoResult> decode_value(const Value& v, Type<TLoginInfoResult>) {
  Record r(v, "TLoginInfoResult", {{"data"}});
  TLoginInfoResult out;
  r.read(0, out.data);
  return r.finish(std::move(out));
}

// The login conversion takes this outermost record, so the musickey is found at
// result.data.musickey.
Result<TLoginInfoResponse> decode_value(const Value& v, Type<TLoginInfoResponse>) {
  Record r(v, "TLoginInfoResponse", {{"result"}});
  TLoginInfoResponse out;
  r.read(0, out.result);
  return r.finish(std::move(out));
}

}  // namespace qb::music::tencent
